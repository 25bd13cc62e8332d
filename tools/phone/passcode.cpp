/*
 * Folds a passcode into the 64-bit hash that passcodeAnswerMatches combines with the challenge.
 */
#include "passcode.h"

namespace lumox::phone {

std::uint64_t passcodeHash(std::string_view passcode) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : passcode) {
        // The signed char cast gives equal hashes where plain char is unsigned.
        auto extended = std::uint64_t(std::int64_t(static_cast<signed char>(c)));
        hash = (hash ^ extended) * 0x100000001b3ull;
    }
    return hash;
}

}  // namespace lumox::phone
