/*
 * Keeps one failure text in the settings store from RecordFailure until TakeStoredFailure removes
 * it. The first record wins, and later ones are dropped in between. FailureTag builds a detailed
 * tag in a fixed buffer beforehand.
 */
#include "diagnostics/failure_record.h"

#include <cstdio>

#include "platform/settings.h"

namespace lumox {
namespace {
constexpr std::size_t kStoredTextLimit = 255;
}  // namespace

void RecordFailure(const char* tag, std::int32_t number) noexcept {
    // Room for the longest tag a FailureTag makes, the prefix and the number.
    char text[160];
    std::snprintf(text, sizeof text, "we:%s:%d", tag ? tag : "", int(number));
    try {
        auto key = platform::SettingsKey::create(kSettingsKeyPath);
        if (!key) return;
        char existing[256];
        const auto read = key->readString(kFailureValueName, existing, sizeof existing);
        // A value of another type also blocks the write, until TakeStoredFailure deletes it.
        if (read == platform::ReadResult::kOk || read == platform::ReadResult::kWrongType) return;
        key->writeString(kFailureValueName, text);
    } catch (...) {
        // The store could not get what it needs: the record is lost.
    }
}

void RecordFailure(const std::string& tag, std::int32_t number) noexcept { RecordFailure(tag.c_str(), number); }

FailureTag& FailureTag::operator<<(const char* text) noexcept {
    // The + 1 keeps the last byte for the terminator, so text stops at 95 characters; null adds
    // nothing.
    for (; text && *text && used_ + 1 < kCapacity; ++text) text_[used_++] = *text;
    text_[used_] = '\0';
    return *this;
}

FailureTag& FailureTag::operator<<(std::uint64_t number) noexcept {
    // The largest 64-bit number has 20 digits, so it fits with its terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
    return *this << digits;
}

std::optional<StoredFailure> TakeStoredFailure() {
    auto key = platform::SettingsKey::open(kSettingsKeyPath);
    if (!key) return std::nullopt;
    char text[kStoredTextLimit + 1] = {};
    const auto read = key->readString(kFailureValueName, text, kStoredTextLimit);
    // Comes after the read and whatever its result, so that RecordFailure can store again.
    key->deleteValue(kFailureValueName);
    if (read == platform::ReadResult::kOk) return StoredFailure{std::string(text)};
    if (read == platform::ReadResult::kWrongType) return StoredFailure{};
    return std::nullopt;
}

}  // namespace lumox
