#pragma once

#include <cstdint>

namespace lumox {

// FNV-1a (64-bit) over the passcode's bytes, each taken as a signed byte and
// sign-extended before the exclusive-or: ASCII passcodes hash as published
// FNV-1a, bytes 0x80-0xFF also flip the upper 56 bits. Phones compute the same.
std::uint64_t PasscodeHash(const char* passcode);

}  // namespace lumox
