#pragma once

#include <cstdint>

#include "common/engine_limits.h"

namespace lumox {

// The 32-bit header of every control message: type in bits 24-31, total length
// (header included) in bits 0-23.
constexpr std::uint32_t kHeaderSize = 4;

constexpr std::uint32_t makeHeader(std::uint32_t type, std::uint32_t length) {
    return (type << 24) | (length & 0xFFFFFF);
}
constexpr std::uint32_t headerType(std::uint32_t header) { return header >> 24; }
constexpr std::uint32_t headerLength(std::uint32_t header) { return header & 0xFFFFFF; }

}  // namespace lumox
