#pragma once

#include <cstdint>
#include <string>

namespace lumox {

class Link;

// The settings key and value that keep the first failure since the last report.
inline constexpr const char* kSettingsKeyPath = "Software\\Lumox\\webcam";
inline constexpr const char* kFailureValueName = "erd";

// Records "we:<tag>:<number>" unless a record is already stored. Never fails
// towards its caller; errors of the store are silent.
void RecordFailure(const std::string& tag, std::int32_t number);

// Sends the stored record to the phone as a diagnostic report and removes it.
// Returns true when a report was sent.
bool ReportFailure(Link& link);

// The 268-byte diagnostic report carrying text (truncated to 255 characters);
// a null text gives an all-zero text field.
std::string BuildDiagnosticReport(const char* text);

}  // namespace lumox
