// The settings store on Windows: the registry under HKEY_CURRENT_USER. Keys are
// created and opened with KEY_READ | KEY_WRITE; strings are read with
// RegGetValueA restricted to REG_SZ, so a value of another type reads as
// ERROR_UNSUPPORTED_TYPE. The user's hive is already private to the user.
#include "platform/settings.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace lumox::platform {
namespace {

bool validName(const char* name) { return name && *name; }

class RegistrySettingsKey final : public SettingsKey {
public:
    explicit RegistrySettingsKey(HKEY key) : key_(key) {}
    ~RegistrySettingsKey() override { RegCloseKey(key_); }

    ReadResult readString(const char* name, char* buffer, std::size_t bufferSize) override {
        if (!validName(name) || !buffer || bufferSize == 0 || bufferSize > 0xFFFFFFFFu) return ReadResult::kError;
        // Read into a buffer of our own, so the caller's is untouched on failure.
        std::vector<char> scratch(bufferSize);
        DWORD size = DWORD(bufferSize);
        const LSTATUS status = RegGetValueA(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, scratch.data(), &size);
        switch (status) {
        case ERROR_SUCCESS: break;
        case ERROR_FILE_NOT_FOUND: return ReadResult::kNotFound;
        case ERROR_UNSUPPORTED_TYPE: return ReadResult::kWrongType;
        case ERROR_MORE_DATA: return ReadResult::kMoreData;
        default: return ReadResult::kError;
        }
        // RegGetValueA terminates the string; keep it terminated whatever it
        // returned.
        scratch[bufferSize - 1] = '\0';
        std::memcpy(buffer, scratch.data(), std::strlen(scratch.data()) + 1);
        return ReadResult::kOk;
    }

    bool writeString(const char* name, const char* value) override {
        if (!validName(name) || !value) return false;
        const std::size_t length = std::strlen(value) + 1;
        if (length > 0xFFFFFFFFu) return false;
        return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(length)) ==
               ERROR_SUCCESS;
    }

    bool writeDword(const char* name, std::uint32_t value) override {
        if (!validName(name)) return false;
        const DWORD data = value;
        return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
               ERROR_SUCCESS;
    }

    bool deleteValue(const char* name) override {
        if (!validName(name)) return false;
        return RegDeleteValueW(key_, toWide(name).c_str()) == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::create(const char* path) {
    const std::wstring name = toWide(path);
    if (name.empty()) return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<RegistrySettingsKey>(key);
}

std::unique_ptr<SettingsKey> SettingsKey::open(const char* path) {
    const std::wstring name = toWide(path);
    if (name.empty()) return nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<RegistrySettingsKey>(key);
}

bool deleteSettingsKey(const char* path) {
    const std::wstring name = toWide(path);
    if (name.empty()) return false;
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
    const LSTATUS removed = RegDeleteKeyW(HKEY_CURRENT_USER, name.c_str());
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

}  // namespace lumox::platform
