// The route a connection takes, one row per rule of the order: usbmux over
// USB, usbmux over the network, adb's port, the phone's own address; and the
// address left to try after a usbmux refusal.
#include "engine/route_choice.h"

#include <gtest/gtest.h>

namespace lumox {
namespace {

// Both handles are nonzero because 0 in a PhoneRoutes stands for no usbmux route, and they differ
// so that a row can tell which of the two was picked.
constexpr std::uint32_t kUsbHandle = 7, kNetworkHandle = 9;
const SocketAddress kIpv4 = SocketAddress::ipv4(192, 168, 1, 20, 1001);
const SocketAddress kAdb = SocketAddress::ipv4(127, 0, 0, 1, 5000);
// parse fills an out parameter, so the lambda lets the parsed address still end up in a constant.
const SocketAddress kIpv6 = [] {
    SocketAddress address;
    EXPECT_TRUE(SocketAddress::parse("fe80::1", 1001, address));
    return address;
}();

// The two handles share a type, as do the three addresses, so swapped arguments compile silently:
// the network handle comes before the USB one.
PhoneRoutes routes(SocketAddress ipv4, SocketAddress ipv6, SocketAddress adb, std::uint32_t network,
                   std::uint32_t usb) {
    PhoneRoutes r;
    r.ipv4Address = ipv4;
    r.ipv6Address = ipv6;
    r.adbAddress = adb;
    r.usbmuxNetworkHandle = network;
    r.usbmuxUsbHandle = usb;
    return r;
}

TEST(RouteChoiceTest, TheOrderOfTheRoutes) {
    const SocketAddress none;
    struct Case {
        const char* rule;
        PhoneRoutes routes;
        RouteChoice chosen;
    };
    // A RouteChoice lists the usbmux handle, the TCP address and whether the route runs over USB.
    // With a handle of 0 the address is the route itself; otherwise it is what remains after a
    // refusal, and that is never adb's port. So IPv4, adb and network handle 9 give {9, kIpv4,
    // false}, while adb and handle 9 alone leave the address empty.
    const Case cases[] = {
        {"no route at all", routes(none, none, none, 0, 0), RouteChoice{0, none, false}},
        {"the phone's IPv4 address", routes(kIpv4, none, none, 0, 0), RouteChoice{0, kIpv4, false}},
        {"IPv6 when there is no IPv4", routes(none, kIpv6, none, 0, 0), RouteChoice{0, kIpv6, false}},
        {"IPv4 before IPv6", routes(kIpv4, kIpv6, none, 0, 0), RouteChoice{0, kIpv4, false}},
        {"adb's port before the phone's address, over USB", routes(kIpv4, kIpv6, kAdb, 0, 0),
         RouteChoice{0, kAdb, true}},
        {"usbmux over the network before adb; the own address kept for a refusal",
         routes(kIpv4, none, kAdb, kNetworkHandle, 0), RouteChoice{kNetworkHandle, kIpv4, false}},
        {"usbmux over the network with adb only: nothing to try after a refusal",
         routes(none, none, kAdb, kNetworkHandle, 0), RouteChoice{kNetworkHandle, none, false}},
        {"usbmux over USB before everything", routes(kIpv4, kIpv6, kAdb, kNetworkHandle, kUsbHandle),
         RouteChoice{kUsbHandle, kIpv4, true}},
        {"usbmux over USB with IPv6 only left for a refusal", routes(none, kIpv6, none, 0, kUsbHandle),
         RouteChoice{kUsbHandle, kIpv6, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const RouteChoice got = chooseRoute(c.routes);
        EXPECT_EQ(got.usbmuxHandle, c.chosen.usbmuxHandle);
        EXPECT_EQ(got.tcpAddress, c.chosen.tcpAddress);
        EXPECT_EQ(got.viaUsb, c.chosen.viaUsb);
    }
}

}  // namespace
}  // namespace lumox
