// The stream socket calls that differ on POSIX systems: errno, close-on-exec
// sockets, fcntl and poll.
#include "platform/tcp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_native.h"

namespace lumox::platform {
namespace {
int fd(SocketHandle socket) { return static_cast<int>(socket); }
}  // namespace

// Only POLLNVAL is turned into an error: POLLERR and POLLHUP still give kReady, so the caller's
// next socket call reports them. A signal during the wait gives kError with errno EINTR, which
// isInterrupted recognises.
WaitResult native::pollFor(SocketHandle socket, short events, int timeoutMs) {
    pollfd entry{fd(socket), events, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    if (result < 0) return WaitResult::kError;
    if (result == 0) return WaitResult::kTimeout;
    // poll itself succeeds for a closed descriptor and sets no errno, so the code is supplied here
    // for lastSocketError.
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return WaitResult::kError;
    }
    return WaitResult::kReady;
}

int lastSocketError() { return errno; }

bool isWouldBlock(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS; }

bool isInterrupted(int error) { return error == EINTR; }

SocketHandle createTcpSocket(std::uint16_t family) {
    // Setting close-on-exec at creation leaves no gap in which another thread's fork and exec
    // could inherit the descriptor.
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setNonBlocking(SocketHandle socket) {
    const int flags = ::fcntl(fd(socket), F_GETFL, 0);
    // F_SETFL replaces the whole set of status flags, so the ones already set are read first and
    // kept.
    return flags >= 0 && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

void shutdownSocket(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

void closeSocket(SocketHandle socket) { ::close(fd(socket)); }

}  // namespace lumox::platform
