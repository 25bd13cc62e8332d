// The datagram socket calls that differ on Windows: creating, the time-outs
// as a DWORD of milliseconds, and receiving.
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumox::platform {
namespace {
SOCKET sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}  // namespace

SocketHandle createUdpSocket(bool ipv4) {
    const SOCKET s = ::socket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

// Applies one time-out to receiving and sending. Winsock reads it as a DWORD of milliseconds, not
// as a timeval, and 0 means waiting without limit.
void setDatagramOptions(SocketHandle socket, int timeoutMs) {
    const DWORD timeout = static_cast<DWORD>(timeoutMs);
    const BOOL on = TRUE;
    ::setsockopt(sock(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(sock(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    ::setsockopt(sock(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
}

// On entry `sourceLength` is the room at `source`; on success it becomes the length of the
// sender's address, and on failure it stays unchanged. A result of 0 is an empty datagram, not an
// end of stream. Winsock fails the call when a datagram is larger than the buffer, so that case
// gives -1 as well.
std::int64_t receiveDatagram(SocketHandle socket, void* buffer, std::size_t length, void* source,
                             std::size_t& sourceLength) {
    int len = static_cast<int>(sourceLength);
    const int n = ::recvfrom(sock(socket), static_cast<char*>(buffer), static_cast<int>(length), 0,
                             static_cast<sockaddr*>(source), &len);
    if (n == SOCKET_ERROR) return -1;
    sourceLength = static_cast<std::size_t>(len);
    return n;
}

}  // namespace lumox::platform
