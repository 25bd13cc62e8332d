#include "connection/phone_routes.h"

namespace lumox {
namespace {

bool beyond(const SocketAddress& mine, const SocketAddress& known) { return !mine.empty() && !(mine == known); }
bool beyond(std::uint32_t mine, std::uint32_t known) { return mine != 0 && mine != known; }

template <typename Field>
void take(Field& mine, const Field& newer, bool set) {
    if (set) mine = newer;
}

}  // namespace

bool PhoneRoutes::hasRouteBeyond(const PhoneRoutes& known) const {
    return beyond(ipv4Address, known.ipv4Address) || beyond(ipv6Address, known.ipv6Address) ||
           beyond(adbAddress, known.adbAddress) || beyond(usbmuxNetworkHandle, known.usbmuxNetworkHandle) ||
           beyond(usbmuxUsbHandle, known.usbmuxUsbHandle);
}

void PhoneRoutes::merge(const PhoneRoutes& newer) {
    take(ipv4Address, newer.ipv4Address, !newer.ipv4Address.empty());
    take(ipv6Address, newer.ipv6Address, !newer.ipv6Address.empty());
    take(adbAddress, newer.adbAddress, !newer.adbAddress.empty());
    take(usbmuxNetworkHandle, newer.usbmuxNetworkHandle, newer.usbmuxNetworkHandle != 0);
    take(usbmuxUsbHandle, newer.usbmuxUsbHandle, newer.usbmuxUsbHandle != 0);
}

}  // namespace lumox
