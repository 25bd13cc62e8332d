/*
 * Both query functions open the settings key afresh through one shared reader, so they report what
 * is stored at the moment of the call and differ only in how they word a missing string. Clearing
 * uses the same key and value name, and does nothing when the key cannot be opened.
 */
#include "stored_failure.h"

#include <memory>

#include "diagnostics/failure_record.h"
#include "platform/settings.h"

namespace lumox::test {

namespace {

// Longer than any record the engine writes.
constexpr std::size_t kRecordBufferSize = 256;

struct RecordRead {
    bool keyFound = false;
    platform::ReadResult result = platform::ReadResult::kNotFound;
    std::string text;
};

RecordRead readRecord() {
    RecordRead read;
    auto key = platform::SettingsKey::open(kSettingsKeyPath);
    if (!key) return read;
    read.keyFound = true;
    char text[kRecordBufferSize] = {};
    read.result = key->readString(kFailureValueName, text, sizeof text);
    // The buffer is copied only after a successful read; otherwise `text` stays empty and `result`
    // keeps the cause.
    if (read.result == platform::ReadResult::kOk) read.text = text;
    return read;
}

}  // namespace

std::string storedFailure(std::string_view none) {
    const RecordRead read = readRecord();
    return read.keyFound && read.result == platform::ReadResult::kOk ? read.text : std::string(none);
}

std::string storedFailureOrWhy() {
    const RecordRead read = readRecord();
    if (!read.keyFound) return "<no key>";
    switch (read.result) {
    case platform::ReadResult::kOk: return read.text;
    case platform::ReadResult::kNotFound: return "<absent>";
    case platform::ReadResult::kWrongType: return "<other type>";
    default: return "<error>";
    }
}

void clearStoredFailure() {
    if (auto key = platform::SettingsKey::open(kSettingsKeyPath)) key->deleteValue(kFailureValueName);
}

}  // namespace lumox::test
