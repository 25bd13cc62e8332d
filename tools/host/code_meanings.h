#pragma once

#include <cstdint>
#include <string>

// What the numbers the engine reports mean, in words, printed beside them.

// A phone state given to the status callback: 0 idle ... 4 passcode requested.
std::string phoneStateMeaning(std::int32_t state);

// The result of opening an instance, given to the status callback inside
// EOpen: 0, or the virtual devices' set-up error (-1 to -6).
std::string openResultMeaning(std::int32_t result);

// A failure record "we:<tag>:<number>": where it arose, from the tag's area
// (the text before its first '.') and the number. Empty when the text is not
// a failure record.
std::string failureRecordMeaning(const std::string& record);
