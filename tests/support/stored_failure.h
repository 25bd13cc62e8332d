#pragma once

// The failure record as the settings layer reads it back, for tests that
// check what a failure left behind.

#include <string>
#include <string_view>

namespace lumox::test {

// The stored record ("we:<tag>:<number>"), or `none` when there is no string
// to read: no settings key, no value, a value of another type or a failed read.
std::string storedFailure(std::string_view none = "<absent>");

// The stored record, or why there is none: "<no key>", "<absent>" (no value),
// "<other type>" or "<error>".
std::string storedFailureOrWhy();

// Removes the stored record, if there is one.
void clearStoredFailure();

}  // namespace lumox::test
