#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tcp_socket.h"

namespace lumox::platform {

// Datagram sockets for the multicast beacons. Handles are the same kind as the
// stream sockets (closeSocket and lastSocketError of tcp_socket.h apply). The
// beacon algorithm (which groups, which interfaces, how many reads) stays with
// the caller; these functions only make the platform calls.

// A UDP socket: IPv4 when ipv4 is true, IPv6 only (no mapped IPv4 traffic)
// otherwise. Multicast traffic reaches a socket only for the memberships that
// socket itself holds. kInvalidSocket on failure.
SocketHandle createUdpSocket(bool ipv4);

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds and SO_REUSEADDR on; results
// are not reported.
void setDatagramOptions(SocketHandle socket, int timeoutMs);

// Binds to the family's wildcard address and port (host order).
bool bindWildcard(SocketHandle socket, bool ipv4, std::uint16_t port);

// IPv4 memberships name the interface by its unicast address (4 bytes as on
// the wire); IPv6 memberships by interface index.
bool joinIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]);
void leaveIpv4Group(SocketHandle socket, const std::uint8_t group[4], const std::uint8_t interfaceAddress[4]);
bool joinIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex);
void leaveIpv6Group(SocketHandle socket, const std::uint8_t group[16], std::uint32_t interfaceIndex);

// One recvfrom call on a blocking socket (waits at most the receive time-out).
// Returns the datagram's size, or -1 on an error, a time-out or a datagram
// larger than `length` (which is consumed and not delivered, as Winsock does).
// `source` receives the sender's native address; `sourceLength` is its buffer
// size on entry and the address length on return.
std::int64_t receiveDatagram(SocketHandle socket, void* buffer, std::size_t length, void* source,
                             std::size_t& sourceLength);

// Sends one datagram to a native address (tests and tools).
std::int64_t sendDatagram(SocketHandle socket, const void* bytes, std::size_t length, const void* target,
                          std::size_t targetLength);

}  // namespace lumox::platform
