#pragma once

#include <cstdint>
#include <vector>

#include "common/socket_address.h"

namespace lumox {

// The ways a phone can be reached, as its registry record holds them.
struct PhoneRoutes {
    SocketAddress ipv4Address;
    SocketAddress ipv6Address;
    SocketAddress adbAddress;
    std::uint32_t usbmuxNetworkHandle = 0;
    std::uint32_t usbmuxUsbHandle = 0;

    // Whether this set holds a route that none of `known` has: a non-empty
    // field that differs from the same field of every set in `known`.
    bool hasRouteBeyond(const std::vector<PhoneRoutes>& known) const;
    bool operator==(const PhoneRoutes&) const = default;
};

}  // namespace lumox
