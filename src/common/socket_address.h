#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumox {

// A phone's socket address as the registry and the links keep it: the bytes of
// a native sockaddr_in (16 bytes) or sockaddr_in6 (28 bytes), zero-padded.
// Comparisons are byte for byte over the family's length, as the routes need.
struct SocketAddress {
    static constexpr std::size_t kIpv4Length = 16;
    static constexpr std::size_t kIpv6Length = 28;

    std::array<std::uint8_t, kIpv6Length> bytes{};

    // The address family as the platform numbers it (first two bytes, host order).
    std::uint16_t family() const {
        std::uint16_t f;
        std::memcpy(&f, bytes.data(), sizeof f);
        return f;
    }
    bool empty() const { return family() == 0; }
    bool isIpv4() const;
    // 16 for IPv4, 28 for any other family.
    std::size_t length() const { return isIpv4() ? kIpv4Length : kIpv6Length; }

    // The port in network byte order (bytes 2 and 3 in both layouts).
    std::uint16_t portNetworkOrder() const {
        std::uint16_t p;
        std::memcpy(&p, bytes.data() + 2, sizeof p);
        return p;
    }
    void setPortNetworkOrder(std::uint16_t port) { std::memcpy(bytes.data() + 2, &port, sizeof port); }
    std::uint16_t port() const { return std::uint16_t(bytes[2] << 8 | bytes[3]); }

    // Copies length bytes (at most 28) of a native socket address.
    static SocketAddress fromNative(const void* sockaddrBytes, std::size_t length) {
        SocketAddress a;
        std::memcpy(a.bytes.data(), sockaddrBytes, length < kIpv6Length ? length : kIpv6Length);
        return a;
    }
    // An IPv4 address a.b.c.d with a port in host order.
    static SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
    // Parses "1.2.3.4" or an IPv6 literal; false if it is neither.
    static bool parse(const char* text, std::uint16_t port, SocketAddress& out);

    const void* native() const { return bytes.data(); }

    // Byte-for-byte equality over the first n bytes.
    bool equalPrefix(const SocketAddress& other, std::size_t n) const {
        return std::memcmp(bytes.data(), other.bytes.data(), n) == 0;
    }
    bool operator==(const SocketAddress&) const = default;
};

}  // namespace lumox
