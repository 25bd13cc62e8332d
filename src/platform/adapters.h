#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/socket_address.h"

namespace lumox::platform {

// The machine's network adapters as GetAdaptersAddresses describes them. The
// type and status values are the Windows ones on every platform, so callers
// apply one rule.
inline constexpr std::uint32_t kAdapterTypeSoftwareLoopback = 24;  // IF_TYPE_SOFTWARE_LOOPBACK
inline constexpr std::uint32_t kAdapterTypeTunnel = 131;           // IF_TYPE_TUNNEL
inline constexpr std::uint32_t kAdapterTypeEthernet = 6;           // IF_TYPE_ETHERNET_CSMACD
inline constexpr std::uint32_t kAdapterStatusUp = 1;               // IfOperStatusUp
inline constexpr std::uint32_t kAdapterStatusDown = 2;             // IfOperStatusDown

struct Adapter {
    std::string name;
    std::uint32_t ifType = 0;
    std::uint32_t operStatus = 0;
    std::uint32_t ipv6IfIndex = 0;  // 0 when the adapter has no IPv6
    // Unicast addresses in the system's order: native sockaddr_in or
    // sockaddr_in6 (with its scope for link-local addresses).
    std::vector<SocketAddress> unicast;
};

// Enumerates every adapter with its unicast addresses (all families). False
// when the system call failed; out is then empty.
bool listAdapters(std::vector<Adapter>& out);

}  // namespace lumox::platform
