// The stream socket calls that are the same on both targets; creating,
// blocking mode, polling, shutting down and closing are in posix/ and win32/.
#include "platform/tcp_socket.h"

#include <climits>

#include "platform/socket_native.h"

namespace lumox::platform {

bool setNoDelay(SocketHandle socket) {
    const int one = 1;
    return ::setsockopt(native::handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                        sizeof one) == 0;
}

ConnectResult startConnect(SocketHandle socket, const void* address, std::size_t length) {
    // On a non-blocking socket the usual outcome is a failure whose code says the connection is in
    // progress. After kPending, wait with waitWritable and then ask pendingError how the attempt
    // ended, since a refused connection also makes the socket ready.
    if (::connect(native::handle(socket), static_cast<const sockaddr*>(address), native::AddressLength(length)) == 0)
        return ConnectResult::kConnected;
    return isWouldBlock(lastSocketError()) ? ConnectResult::kPending : ConnectResult::kFailed;
}

WaitResult waitWritable(SocketHandle socket, int timeoutMs) {
    return native::pollFor(socket, POLLWRNORM, timeoutMs);
}

WaitResult waitReadable(SocketHandle socket, int timeoutMs) {
    return native::pollFor(socket, POLLRDNORM | POLLRDBAND, timeoutMs);
}

bool pendingError(SocketHandle socket, int& error) {
    int value = 0;
    native::AddressLength size = sizeof value;
    // Reading SO_ERROR also clears it, so a second query no longer returns the same failure.
    // `error` keeps its old value when the query fails.
    if (::getsockopt(native::handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0)
        return false;
    error = value;
    return true;
}

std::int64_t sendSome(SocketHandle socket, const void* bytes, std::size_t length) {
    // Winsock takes the length as an int. A longer request is cut to INT_MAX, and a send may take
    // fewer bytes still, so the caller must go on from the returned count.
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::send(native::handle(socket), static_cast<const char*>(bytes), int(length), native::kNoSignal);
}

// For a non-zero length, 0 means that the peer has closed its sending side; it is not an error.
std::int64_t receiveSome(SocketHandle socket, void* buffer, std::size_t length) {
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::recv(native::handle(socket), static_cast<char*>(buffer), int(length), 0);
}

}  // namespace lumox::platform
