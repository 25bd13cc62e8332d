#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace lumox::platform {
namespace {
SOCKET sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}  // namespace

SocketHandle createUdpSocket(bool ipv4) {
    const SOCKET s = ::socket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void setDatagramOptions(SocketHandle socket, int timeoutMs) {
    const DWORD timeout = static_cast<DWORD>(timeoutMs);
    const BOOL on = TRUE;
    ::setsockopt(sock(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(sock(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(sock(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
}

bool bindWildcard(SocketHandle socket, bool ipv4, std::uint16_t port) {
    if (ipv4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        return ::bind(sock(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return ::bind(sock(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

namespace {
bool ipv4Membership(SocketHandle socket, int option, const std::uint8_t group[4], const std::uint8_t iface[4]) {
    ip_mreq m{};
    std::memcpy(&m.imr_multiaddr, group, 4);
    std::memcpy(&m.imr_interface, iface, 4);
    return ::setsockopt(sock(socket), IPPROTO_IP, option, reinterpret_cast<const char*>(&m), sizeof m) == 0;
}
bool ipv6Membership(SocketHandle socket, int option, const std::uint8_t group[16], std::uint32_t index) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group, 16);
    m.ipv6mr_interface = index;
    return ::setsockopt(sock(socket), IPPROTO_IPV6, option, reinterpret_cast<const char*>(&m), sizeof m) == 0;
}
}  // namespace

bool joinIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]) {
    return ipv4Membership(socket, IP_ADD_MEMBERSHIP, group, interfaceAddress);
}
void leaveIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]) {
    ipv4Membership(socket, IP_DROP_MEMBERSHIP, group, interfaceAddress);
}
bool joinIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex) {
    return ipv6Membership(socket, IPV6_ADD_MEMBERSHIP, group, interfaceIndex);
}
void leaveIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex) {
    ipv6Membership(socket, IPV6_DROP_MEMBERSHIP, group, interfaceIndex);
}

std::int64_t receiveDatagram(SocketHandle socket, void* buffer, std::size_t length, void* source,
                             std::size_t& sourceLength) {
    int len = static_cast<int>(sourceLength);
    const int n = ::recvfrom(sock(socket), static_cast<char*>(buffer), static_cast<int>(length), 0,
                             static_cast<sockaddr*>(source), &len);
    if (n == SOCKET_ERROR) return -1;
    sourceLength = static_cast<std::size_t>(len);
    return n;
}

std::int64_t sendDatagram(SocketHandle socket, const void* bytes, std::size_t length, const void* target,
                          std::size_t targetLength) {
    const int n = ::sendto(sock(socket), static_cast<const char*>(bytes), static_cast<int>(length), 0,
                           static_cast<const sockaddr*>(target), static_cast<int>(targetLength));
    return n == SOCKET_ERROR ? -1 : n;
}

}  // namespace lumox::platform
