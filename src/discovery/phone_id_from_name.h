#pragma once

#include <cstddef>

#include "common/phone_id.h"

namespace lumox {

// The PhoneId at the start of a DNS-SD instance name: the first 32 characters
// as 16 pairs, each converted as an unsigned base-16 number whose low 8 bits
// become one byte. A pair that does not begin with a hexadecimal digit gives
// 0. The caller has checked that the name holds at least 32 characters.
PhoneId phoneIdFromName(const char* name);
// The same for a wide name, using the low byte of each character.
PhoneId phoneIdFromName(const char16_t* name);

}  // namespace lumox
