// SocketAddress over the platform's sockaddr_in / sockaddr_in6, which have the
// same layout and calls on both targets; only the headers differ.
#include "common/socket_address.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace lumox {

static_assert(sizeof(sockaddr_in) == SocketAddress::kIpv4Length);
static_assert(sizeof(sockaddr_in6) == SocketAddress::kIpv6Length);

bool SocketAddress::isIpv4() const { return family() == AF_INET; }

SocketAddress SocketAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    const std::uint8_t quad[4] = {a, b, c, d};
    // The four bytes are already in network order as written, so they are copied without a byte
    // swap, unlike the port.
    std::memcpy(&in.sin_addr, quad, 4);
    return fromNative(&in, sizeof in);
}

// Accepts numeric addresses only and looks up no host names. IPv4 is tried first, then IPv6: "::1"
// fails the first inet_pton and passes the second. The port is in host order, and `out` is written
// only on success.
bool SocketAddress::parse(const char* text, std::uint16_t port, SocketAddress& out) {
    if (!text) return false;
    sockaddr_in in{};
    // Only 1 means success; inet_pton gives 0 for malformed text and -1 for an unsupported family.
    if (inet_pton(AF_INET, text, &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        out = fromNative(&in, sizeof in);
        return true;
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text, &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        out = fromNative(&in6, sizeof in6);
        return true;
    }
    return false;
}

}  // namespace lumox
