/*
 * Turns a phone id into text; the decimal form rests on bytes 0 to 3 alone, so ids differing only
 * in later bytes share it, while hex covers all 16.
 */
#include "common/phone_id.h"

#include <cstdio>

namespace lumox {

std::int32_t PhoneId::firstWord() const {
    std::uint32_t word = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
                         std::uint32_t(bytes[3]) << 24;
    return static_cast<std::int32_t>(word);
}

std::string PhoneId::idText() const { return std::to_string(firstWord()); }

std::string PhoneId::hex() const {
    std::string text;
    char pair[3];
    for (auto b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

}  // namespace lumox
