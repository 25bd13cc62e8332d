#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox::platform {

// A stream socket of the platform: a Winsock SOCKET on Windows, a file
// descriptor elsewhere. The link's algorithm (time limits, framing, retries)
// stays with the caller; these functions only make the platform calls.
using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);

// The socket layer's error code of the calling thread's last failed call
// (WSAGetLastError or errno), as recorded in failure tags.
int lastSocketError();
// "Would block" (and, for connect, "in progress").
bool isWouldBlock(int error);
// An interrupted call (WSAEINTR or EINTR).
bool isInterrupted(int error);

// A TCP stream socket of the given address family (as stored in the first two
// bytes of a native socket address); kInvalidSocket on failure.
SocketHandle createTcpSocket(std::uint16_t family);
// TCP_NODELAY = 1.
bool setNoDelay(SocketHandle socket);
// Non-blocking mode on.
bool setNonBlocking(SocketHandle socket);

enum class ConnectResult { kConnected, kPending, kFailed };
// Starts connecting a non-blocking socket to a native socket address.
ConnectResult startConnect(SocketHandle socket, const void* address, std::size_t length);

enum class WaitResult { kReady, kTimeout, kError };
// Polls for writability (POLLWRNORM) for at most timeoutMs.
WaitResult waitWritable(SocketHandle socket, int timeoutMs);
// Polls for incoming data (POLLRDNORM | POLLRDBAND) for at most timeoutMs. A
// hang-up or error condition on the socket counts as ready: the next receive
// reports it.
WaitResult waitReadable(SocketHandle socket, int timeoutMs);
// Reads SO_ERROR into error; false when the query itself failed.
bool pendingError(SocketHandle socket, int& error);

// One send or receive call: bytes moved, or a negative value on error (see
// lastSocketError). A send never raises a signal for a broken connection.
std::int64_t sendSome(SocketHandle socket, const void* bytes, std::size_t length);
std::int64_t receiveSome(SocketHandle socket, void* buffer, std::size_t length);

// Shuts both directions down, waking a thread that polls the socket; the
// handle stays open.
void shutdownSocket(SocketHandle socket);
void closeSocket(SocketHandle socket);

}  // namespace lumox::platform
