// The stream socket calls that differ on Windows: WSAGetLastError, ioctlsocket,
// WSAPoll and closesocket.
#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_native.h"

namespace lumox::platform {
namespace {
SOCKET sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}  // namespace

// Waits for one socket. Ready also covers a hang-up or a socket error, which the caller learns of
// from its next call on the socket.
WaitResult native::pollFor(SocketHandle socket, short events, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = sock(socket);
    entry.events = events;
    const int result = ::WSAPoll(&entry, 1, timeoutMs);
    if (result == SOCKET_ERROR) return WaitResult::kError;
    if (result == 0) return WaitResult::kTimeout;
    // WSAPoll reports a bad handle as a flag in a positive result, not as a failure. The error
    // code is set by hand so that lastSocketError has something to return.
    if (entry.revents & POLLNVAL) {
        ::WSASetLastError(WSAENOTSOCK);
        return WaitResult::kError;
    }
    return WaitResult::kReady;
}

int lastSocketError() { return ::WSAGetLastError(); }

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK; }

bool isInterrupted(int error) { return error == WSAEINTR; }

SocketHandle createTcpSocket(std::uint16_t family) {
    const SOCKET s = ::socket(family, SOCK_STREAM, 0);
    // The two invalid values are mapped explicitly, so callers compare with kInvalidSocket alone.
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setNonBlocking(SocketHandle socket) {
    u_long one = 1;
    return ::ioctlsocket(sock(socket), FIONBIO, &one) == 0;
}

// Ends both directions but keeps the handle; closeSocket is still needed.
void shutdownSocket(SocketHandle socket) { ::shutdown(sock(socket), SD_BOTH); }

void closeSocket(SocketHandle socket) { ::closesocket(sock(socket)); }

}  // namespace lumox::platform
