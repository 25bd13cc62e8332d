#pragma once

#include <cstdint>
#include <string_view>

namespace lumox::phone {

// FNV-1a 64 over the passcode's bytes, each byte sign-extended to 64 bits
// before the exclusive-or (so bytes 0x80-0xFF also flip the upper bits).
std::uint64_t passcodeHash(std::string_view passcode);

// Whether `answer` is the right reply to `challenge` for `passcode`.
inline bool passcodeAnswerMatches(std::string_view passcode, std::uint64_t challenge, std::uint64_t answer) {
    return answer == (passcodeHash(passcode) ^ challenge);
}

}  // namespace lumox::phone
