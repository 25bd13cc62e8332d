// The datagram socket calls that are the same on both targets; creating,
// options and receiving are in posix/ and win32/.
#include "platform/udp_socket.h"

#include <cstring>

#include "platform/socket_native.h"

namespace lumox::platform {

// Port 0 lets the system pick a free port. Options that affect binding, such as the SO_REUSEADDR
// of setDatagramOptions, must be set before this call.
bool bindWildcard(SocketHandle socket, bool ipv4, std::uint16_t port) {
    if (ipv4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        return ::bind(native::handle(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return ::bind(native::handle(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

namespace {
// Joining and leaving take the same structure, so only `option` differs. Both addresses are copied
// as raw bytes because they are already in network order.
bool ipv4Membership(SocketHandle socket, int option, const std::uint8_t group[4], const std::uint8_t iface[4]) {
    ip_mreq m{};
    std::memcpy(&m.imr_multiaddr, group, 4);
    std::memcpy(&m.imr_interface, iface, 4);
    return ::setsockopt(native::handle(socket), IPPROTO_IP, option, reinterpret_cast<const char*>(&m), sizeof m) ==
           0;
}
// The interface index stays in host order, unlike the group address; index 0 leaves the choice of
// interface to the system.
bool ipv6Membership(SocketHandle socket, int option, const std::uint8_t group[16], std::uint32_t index) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group, 16);
    m.ipv6mr_interface = index;
    return ::setsockopt(native::handle(socket), IPPROTO_IPV6, option, reinterpret_cast<const char*>(&m), sizeof m) ==
           0;
}
}  // namespace

bool joinIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]) {
    return ipv4Membership(socket, IP_ADD_MEMBERSHIP, group, interfaceAddress);
}
// Pass the same group and interface as in the join, since the pair identifies the membership. The
// result is dropped, so leaving a group that was never joined goes unnoticed.
void leaveIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]) {
    ipv4Membership(socket, IP_DROP_MEMBERSHIP, group, interfaceAddress);
}
bool joinIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex) {
    return ipv6Membership(socket, IPV6_ADD_MEMBERSHIP, group, interfaceIndex);
}
void leaveIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex) {
    ipv6Membership(socket, IPV6_DROP_MEMBERSHIP, group, interfaceIndex);
}

// Unlike sendSome, this does not shorten the length: a datagram goes out whole or the call fails
// with a negative result, for example when it is too large for UDP. `targetLength` must match the
// address family of `target`.
std::int64_t sendDatagram(SocketHandle socket, const void* bytes, std::size_t length, const void* target,
                          std::size_t targetLength) {
    return ::sendto(native::handle(socket), static_cast<const char*>(bytes), native::DataLength(length),
                    native::kNoSignal, static_cast<const sockaddr*>(target), native::AddressLength(targetLength));
}

}  // namespace lumox::platform
