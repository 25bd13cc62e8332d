#include "platform/tcp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace lumox::platform {
namespace {
int fd(SocketHandle socket) { return static_cast<int>(socket); }

WaitResult pollFor(SocketHandle socket, short events, int timeoutMs) {
    pollfd entry{fd(socket), events, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    if (result < 0) return WaitResult::kError;
    if (result == 0) return WaitResult::kTimeout;
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return WaitResult::kError;
    }
    return WaitResult::kReady;
}
}  // namespace

int lastSocketError() { return errno; }

bool isWouldBlock(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS; }

bool isInterrupted(int error) { return error == EINTR; }

SocketHandle createTcpSocket(std::uint16_t family) {
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setNoDelay(SocketHandle socket) {
    const int one = 1;
    return ::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool setNonBlocking(SocketHandle socket) {
    const int flags = ::fcntl(fd(socket), F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

ConnectResult startConnect(SocketHandle socket, const void* address, std::size_t length) {
    if (::connect(fd(socket), static_cast<const sockaddr*>(address), socklen_t(length)) == 0)
        return ConnectResult::kConnected;
    return isWouldBlock(errno) ? ConnectResult::kPending : ConnectResult::kFailed;
}

WaitResult waitWritable(SocketHandle socket, int timeoutMs) { return pollFor(socket, POLLWRNORM, timeoutMs); }

WaitResult waitReadable(SocketHandle socket, int timeoutMs) {
    return pollFor(socket, POLLRDNORM | POLLRDBAND, timeoutMs);
}

bool pendingError(SocketHandle socket, int& error) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &value, &size) != 0) return false;
    error = value;
    return true;
}

std::int64_t sendSome(SocketHandle socket, const void* bytes, std::size_t length) {
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::send(fd(socket), bytes, length, MSG_NOSIGNAL);
}

std::int64_t receiveSome(SocketHandle socket, void* buffer, std::size_t length) {
    if (length > std::size_t(INT_MAX)) length = INT_MAX;
    return ::recv(fd(socket), buffer, length, 0);
}

void shutdownSocket(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

void closeSocket(SocketHandle socket) { ::close(fd(socket)); }

}  // namespace lumox::platform
