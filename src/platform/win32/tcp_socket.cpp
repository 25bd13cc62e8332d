#include "platform/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace lumox::platform {
namespace {
SOCKET sock(SocketHandle socket) { return static_cast<SOCKET>(socket); }

WaitResult pollFor(SocketHandle socket, SHORT events, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = sock(socket);
    entry.events = events;
    const int result = ::WSAPoll(&entry, 1, timeoutMs);
    if (result == SOCKET_ERROR) return WaitResult::kError;
    if (result == 0) return WaitResult::kTimeout;
    if (entry.revents & POLLNVAL) {
        ::WSASetLastError(WSAENOTSOCK);
        return WaitResult::kError;
    }
    return WaitResult::kReady;
}
}  // namespace

int lastSocketError() { return ::WSAGetLastError(); }

bool isWouldBlock(int error) { return error == WSAEWOULDBLOCK; }

bool isInterrupted(int error) { return error == WSAEINTR; }

SocketHandle createTcpSocket(std::uint16_t family) {
    const SOCKET s = ::socket(family, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setNoDelay(SocketHandle socket) {
    const BOOL one = TRUE;
    return ::setsockopt(sock(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                        sizeof one) == 0;
}

bool setNonBlocking(SocketHandle socket) {
    u_long one = 1;
    return ::ioctlsocket(sock(socket), FIONBIO, &one) == 0;
}

ConnectResult startConnect(SocketHandle socket, const void* address, std::size_t length) {
    if (::connect(sock(socket), static_cast<const sockaddr*>(address), int(length)) == 0)
        return ConnectResult::kConnected;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectResult::kPending : ConnectResult::kFailed;
}

WaitResult waitWritable(SocketHandle socket, int timeoutMs) { return pollFor(socket, POLLWRNORM, timeoutMs); }

WaitResult waitReadable(SocketHandle socket, int timeoutMs) {
    return pollFor(socket, POLLRDNORM | POLLRDBAND, timeoutMs);
}

bool pendingError(SocketHandle socket, int& error) {
    int value = 0;
    int size = sizeof value;
    if (::getsockopt(sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0)
        return false;
    error = value;
    return true;
}

std::int64_t sendSome(SocketHandle socket, const void* bytes, std::size_t length) {
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::send(sock(socket), static_cast<const char*>(bytes), int(length), 0);
}

std::int64_t receiveSome(SocketHandle socket, void* buffer, std::size_t length) {
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::recv(sock(socket), static_cast<char*>(buffer), int(length), 0);
}

void shutdownSocket(SocketHandle socket) { ::shutdown(sock(socket), SD_BOTH); }

void closeSocket(SocketHandle socket) { ::closesocket(sock(socket)); }

}  // namespace lumox::platform
