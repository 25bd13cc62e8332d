#pragma once

#include <cstdint>

#include "common/socket_address.h"
#include "connection/phone_routes.h"

namespace lumox {

// The route a connection to a phone takes, chosen from its routes in this
// order: usbmux over USB, usbmux over the network, adb's forwarded port, the
// phone's own address (IPv4 before IPv6).
struct RouteChoice {
    // The usbmux device to connect through; 0 for a TCP connection.
    std::uint32_t usbmuxHandle = 0;
    // The TCP address: the connection's own, or after a usbmux refusal the
    // phone's own address to try next (never adb's port). Empty for none.
    SocketAddress tcpAddress;
    // Whether the connection goes over USB (usbmux over USB, or adb).
    bool viaUsb = false;

    bool overUsbmux() const { return usbmuxHandle != 0; }
};

RouteChoice chooseRoute(const PhoneRoutes& routes);

}  // namespace lumox
