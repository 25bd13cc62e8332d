#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumox {

// The settings key and value that keep the first failure since the last report.
inline constexpr const char* kSettingsKeyPath = "Software\\Lumox\\webcam";
inline constexpr const char* kFailureValueName = "erd";

// Records "we:<tag>:<number>" unless a record is already stored. Never fails
// towards its caller; errors of the store are silent.
void RecordFailure(const std::string& tag, std::int32_t number);

// A record taken out of the store: its text, or none when the stored value is
// not a string (it is reported with an empty text).
struct StoredFailure {
    std::optional<std::string> text;
};

// Removes the stored record and returns it; nothing when none was stored.
// The text is cut to 255 characters.
std::optional<StoredFailure> TakeStoredFailure();

}  // namespace lumox
