#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/phone_id.h"

namespace lumox {

// A hash of all 16 bytes of a PhoneId, for unordered containers.
struct PhoneIdHash {
    std::size_t operator()(const PhoneId& id) const {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, id.bytes.data(), sizeof a);
        std::memcpy(&b, id.bytes.data() + sizeof a, sizeof b);
        constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ull;
        return std::size_t(a ^ (b * kMix));
    }
};

}  // namespace lumox
