/*
 * Keeps one failure text in the settings store until a link is there to carry it. RecordFailure
 * writes only when no value is stored, and ReportFailure takes the value out, wraps it with
 * BuildDiagnosticReport and sends it, which makes room for the next failure.
 */
#include "engine/failure_record.h"

#include <cstring>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/link.h"
#include "platform/settings.h"

namespace lumox {
namespace {
constexpr std::uint32_t kDiagnosticReportType = 0x0C;
// Three 32-bit words and the 256-byte text field: 12 + 256 = 268.
constexpr std::uint32_t kDiagnosticReportLength = 268;
constexpr std::uint32_t kVersionWordA = 12;
constexpr std::uint32_t kVersionWordB = 15;
}  // namespace

void RecordFailure(const std::string& tag, std::int32_t number) {
    const std::string text = tag + ":" + std::to_string(number);
    auto key = platform::SettingsKey::create(kSettingsKeyPath);
    if (!key) return;
    char existing[256];
    const auto read = key->readString(kFailureValueName, existing, sizeof existing);
    // A value of the wrong type also counts as a stored record and is left alone.
    if (read == platform::ReadResult::kOk || read == platform::ReadResult::kWrongType) return;
    key->writeString(kFailureValueName, ("we:" + text).c_str());
}

std::string BuildDiagnosticReport(const char* text) {
    wire::Writer writer(kDiagnosticReportLength);
    writer.u32(makeHeader(kDiagnosticReportType, kDiagnosticReportLength))
        .u32(kVersionWordA)
        .u32(kVersionWordB);
    if (text)
        writer.text(text, 256);
    else
        writer.zeros(256);
    return std::string(reinterpret_cast<const char*>(writer.data()), writer.size());
}

bool ReportFailure(Link& link) {
    auto key = platform::SettingsKey::open(kSettingsKeyPath);
    if (!key) return false;
    char text[256] = {};
    const auto read = key->readString(kFailureValueName, text, 255);
    // Removed before the send, so a record is tried once, even if Send fails.
    key->deleteValue(kFailureValueName);
    key.reset();
    if (read != platform::ReadResult::kOk && read != platform::ReadResult::kWrongType) return false;
    const std::string report = BuildDiagnosticReport(read == platform::ReadResult::kOk ? text : nullptr);
    return link.Send(report.data(), report.size());
}

}  // namespace lumox
