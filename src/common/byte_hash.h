#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox {

// FNV-1a over bytes, 64 bits: tells a repeated message from another by its
// hash (with its length) without keeping a copy. Not for anything a peer
// could gain by forging a collision.
inline std::uint64_t hashBytes(const std::uint8_t* bytes, std::size_t length) {
    constexpr std::uint64_t kOffset = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = kOffset;
    for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * kPrime;
    return hash;
}

}  // namespace lumox
