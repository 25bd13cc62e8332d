#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace lumox {

// The 16 bytes a phone chooses as its identity. Two ids are equal when all 16
// bytes are equal; the all-zero id means "no phone".
struct PhoneId {
    std::array<std::uint8_t, 16> bytes{};

    static PhoneId fromBytes(const void* data) {
        PhoneId id;
        std::memcpy(id.bytes.data(), data, id.bytes.size());
        return id;
    }

    bool isZero() const {
        for (auto b : bytes)
            if (b != 0) return false;
        return true;
    }

    // Byte 0 at most 4 and bytes 1 to 15 zero.
    bool isReserved() const {
        if (bytes[0] > 4) return false;
        for (std::size_t i = 1; i < bytes.size(); ++i)
            if (bytes[i] != 0) return false;
        return true;
    }

    // The first 32-bit little-endian word as a signed integer.
    std::int32_t firstWord() const;

    // The handle the host sees: the signed decimal text of the first word.
    std::string idText() const;

    // 32 lowercase hex characters, for logs and tools.
    std::string hex() const;

    bool operator==(const PhoneId&) const = default;
};

}  // namespace lumox
