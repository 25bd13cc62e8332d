#include "connection/phone_routes.h"

namespace lumox {
namespace {

bool isSet(const SocketAddress& address) { return !address.empty(); }
bool isSet(std::uint32_t handle) { return handle != 0; }

// Whether `field` of `routes` is set and no set in `known` has the same value there.
template <typename Field>
bool beyond(const PhoneRoutes& routes, Field PhoneRoutes::*field, const std::vector<PhoneRoutes>& known) {
    if (!isSet(routes.*field)) return false;
    for (const PhoneRoutes& k : known)
        if (k.*field == routes.*field) return false;
    return true;
}

}  // namespace

bool PhoneRoutes::hasRouteBeyond(const std::vector<PhoneRoutes>& known) const {
    return beyond(*this, &PhoneRoutes::ipv4Address, known) || beyond(*this, &PhoneRoutes::ipv6Address, known) ||
           beyond(*this, &PhoneRoutes::adbAddress, known) ||
           beyond(*this, &PhoneRoutes::usbmuxNetworkHandle, known) ||
           beyond(*this, &PhoneRoutes::usbmuxUsbHandle, known);
}

}  // namespace lumox
