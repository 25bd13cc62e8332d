#include "discovery/phone_id_from_name.h"

#include <cctype>
#include <cstdlib>

namespace lumox {
namespace {

template <typename Char>
PhoneId fromPairs(const Char* name) {
    PhoneId id;
    for (std::size_t i = 0; i < 16; ++i) {
        const char pair[3] = {static_cast<char>(name[2 * i] & 0xFF), static_cast<char>(name[2 * i + 1] & 0xFF), 0};
        // strtoul would skip spaces and accept a sign; a pair must start
        // with a digit to count.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0]))) continue;
        id.bytes[i] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16) & 0xFF);
    }
    return id;
}

}  // namespace

PhoneId phoneIdFromName(const char* name) { return fromPairs(name); }
PhoneId phoneIdFromName(const char16_t* name) { return fromPairs(name); }

}  // namespace lumox
