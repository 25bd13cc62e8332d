#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumox::platform {

// The per-user settings store (the registry under HKEY_CURRENT_USER on
// Windows). Keys are paths such as "Software\\Lumox\\webcam"; values are typed.
enum class ReadResult {
    kOk,
    kNotFound,   // no such value
    kWrongType,  // the value exists with a type other than string
    kMoreData,   // a string that does not fit the caller's buffer
    kError,
};

class SettingsKey {
public:
    // Creates the key if needed and opens it for reading and writing; null on failure.
    static std::unique_ptr<SettingsKey> create(const char* path);
    // Opens an existing key for reading and writing; null if absent or unreadable.
    static std::unique_ptr<SettingsKey> open(const char* path);

    virtual ~SettingsKey() = default;
    // Reads a string value into buffer (NUL-terminated, terminator included in
    // bufferSize). On anything but kOk the buffer is left as it was.
    virtual ReadResult readString(const char* name, char* buffer, std::size_t bufferSize) = 0;
    virtual bool writeString(const char* name, const char* value) = 0;
    virtual bool writeDword(const char* name, std::uint32_t value) = 0;
    virtual bool deleteValue(const char* name) = 0;
};

// Removes a key and its values (tests and tools use it to start clean).
bool deleteSettingsKey(const char* path);

}  // namespace lumox::platform
