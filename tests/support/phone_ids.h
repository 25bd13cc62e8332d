#pragma once

#include <cstddef>
#include <cstdint>

#include "common/phone_id.h"

namespace lumox::test {

// A phone id made from a number, for tests that need a few distinct phones.
// The number is the first 32-bit little-endian word (so it is also the handle
// the host sees); the other bytes are fixed and non-zero, so no such id is the
// zero id or a reserved one. Different numbers give different ids.
inline PhoneId phoneId(std::uint32_t number) {
    constexpr std::size_t kWordBytes = 4;
    constexpr std::uint8_t kTailStep = 0x11;
    PhoneId id;
    for (std::size_t i = 0; i < kWordBytes; ++i) id.bytes[i] = std::uint8_t(number >> (8 * i));
    for (std::size_t i = kWordBytes; i < id.bytes.size(); ++i) id.bytes[i] = std::uint8_t(i * kTailStep);
    return id;
}

}  // namespace lumox::test
