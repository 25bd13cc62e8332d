#pragma once

#include <cstdint>

#include "common/socket_address.h"

namespace lumox {

// The ways a phone can be reached, as its registry record holds them.
struct PhoneRoutes {
    SocketAddress ipv4Address;
    SocketAddress ipv6Address;
    SocketAddress adbAddress;
    std::uint32_t usbmuxNetworkHandle = 0;
    std::uint32_t usbmuxUsbHandle = 0;

    // Whether this set holds a route that `known` does not: a non-empty field
    // that differs from the same field of `known`.
    bool hasRouteBeyond(const PhoneRoutes& known) const;
    // Each field of `newer` that is set replaces this set's.
    void merge(const PhoneRoutes& newer);
};

}  // namespace lumox
