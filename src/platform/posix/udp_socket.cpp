#include "platform/udp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace lumox::platform {
namespace {
int fd(SocketHandle socket) { return static_cast<int>(socket); }
}  // namespace

SocketHandle createUdpSocket(bool ipv4) {
    const int s = ::socket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kInvalidSocket;
    // Winsock delivers multicast only to sockets that joined the group and
    // keeps IPv6 sockets apart from IPv4 traffic; Linux does neither by
    // default. Match it so a beacon is seen once per membership.
    const int off = 0, on = 1;
    if (ipv4) {
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    } else {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
#ifdef IPV6_MULTICAST_ALL
        ::setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
#endif
    }
    return static_cast<SocketHandle>(s);
}

void setDatagramOptions(SocketHandle socket, int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    const int on = 1;
    ::setsockopt(fd(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool bindWildcard(SocketHandle socket, bool ipv4, std::uint16_t port) {
    if (ipv4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        return ::bind(fd(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return ::bind(fd(socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

namespace {
bool ipv4Membership(SocketHandle socket, int option, const std::uint8_t group[4], const std::uint8_t iface[4]) {
    ip_mreq m{};
    std::memcpy(&m.imr_multiaddr, group, 4);
    std::memcpy(&m.imr_interface, iface, 4);
    return ::setsockopt(fd(socket), IPPROTO_IP, option, &m, sizeof m) == 0;
}
bool ipv6Membership(SocketHandle socket, int option, const std::uint8_t group[16], std::uint32_t index) {
    ipv6_mreq m{};
    std::memcpy(&m.ipv6mr_multiaddr, group, 16);
    m.ipv6mr_interface = index;
    return ::setsockopt(fd(socket), IPPROTO_IPV6, option, &m, sizeof m) == 0;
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
    socklen_t len = static_cast<socklen_t>(sourceLength);
    ssize_t n;
    do {
        len = static_cast<socklen_t>(sourceLength);
        // MSG_TRUNC makes the kernel report the datagram's full size, so an
        // oversized one is refused as Winsock refuses it (WSAEMSGSIZE).
        n = ::recvfrom(fd(socket), buffer, length, MSG_TRUNC, static_cast<sockaddr*>(source), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) > length) {
        errno = EMSGSIZE;
        return -1;
    }
    sourceLength = len;
    return n;
}

std::int64_t sendDatagram(SocketHandle socket, const void* bytes, std::size_t length, const void* target,
                          std::size_t targetLength) {
    return ::sendto(fd(socket), bytes, length, MSG_NOSIGNAL, static_cast<const sockaddr*>(target),
                    static_cast<socklen_t>(targetLength));
}

}  // namespace lumox::platform
