/*
 * Hashes a passcode in one pass, keeping no state.
 */
#include "engine/passcode_hash.h"

namespace lumox {

std::uint64_t PasscodeHash(const char* passcode) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // A null passcode hashes like an empty one: the loop is skipped and the starting value
    // returned.
    for (const char* p = passcode; p && *p; ++p) {
        const auto signedByte = static_cast<std::int8_t>(*p);
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(signedByte));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace lumox
