// The datagram socket calls that differ on POSIX systems: close-on-exec
// sockets, Winsock's multicast and IPv6 defaults, and receiving.
#include "platform/udp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

}  // namespace lumox::platform
