#pragma once

// The socket calls both targets make alike: Winsock's BSD-style functions take
// the same arguments as the POSIX ones but for the handle type, the length
// types and the option buffer's pointer type (a const char* converts to
// the POSIX const void* as well). For the platform layer's own sources only.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>

#include "platform/tcp_socket.h"

namespace lumox::platform::native {

#if defined(_WIN32)
using Socket = SOCKET;
using AddressLength = int;
using DataLength = int;
// Winsock never raises a signal for a broken connection.
inline constexpr int kNoSignal = 0;
#else
using Socket = int;
using AddressLength = socklen_t;
using DataLength = std::size_t;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

inline Socket handle(SocketHandle socket) { return static_cast<Socket>(socket); }

// One poll of one socket for `events` (poll or WSAPoll), waiting at most
// timeoutMs. A socket the call does not know is an error, with the socket
// layer's error code set.
WaitResult pollFor(SocketHandle socket, short events, int timeoutMs);

}  // namespace lumox::platform::native
