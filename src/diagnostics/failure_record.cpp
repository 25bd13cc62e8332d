/*
 * Keeps one failure record in the settings store: RecordFailure leaves a stored value alone, and
 * TakeStoredFailure reads and deletes it, which makes room for the next failure.
 */
#include "diagnostics/failure_record.h"

#include "platform/settings.h"

namespace lumox {
namespace {
constexpr std::size_t kStoredTextLimit = 255;
}  // namespace

void RecordFailure(const std::string& tag, std::int32_t number) {
    const std::string text = tag + ":" + std::to_string(number);
    auto key = platform::SettingsKey::create(kSettingsKeyPath);
    if (!key) return;
    char existing[256];
    const auto read = key->readString(kFailureValueName, existing, sizeof existing);
    if (read == platform::ReadResult::kOk || read == platform::ReadResult::kWrongType) return;
    key->writeString(kFailureValueName, ("we:" + text).c_str());
}

std::optional<StoredFailure> TakeStoredFailure() {
    auto key = platform::SettingsKey::open(kSettingsKeyPath);
    if (!key) return std::nullopt;
    // Zeroed and one byte longer than the length given to readString, so 255 characters still end
    // in a NUL.
    char text[kStoredTextLimit + 1] = {};
    const auto read = key->readString(kFailureValueName, text, kStoredTextLimit);
    // Deleted whatever the read gave, so an unreadable value cannot block later records.
    key->deleteValue(kFailureValueName);
    if (read == platform::ReadResult::kOk) return StoredFailure{std::string(text)};
    if (read == platform::ReadResult::kWrongType) return StoredFailure{};
    return std::nullopt;
}

}  // namespace lumox
