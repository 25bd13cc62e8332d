// TempConfigHome on Windows: the process's HKEY_CURRENT_USER is redirected
// (RegOverridePredefKey) to a fresh key of its own for the lifetime of the
// object, so settings written by one test never reach another test process.
// path() is a fresh temporary directory, for tests that want one.
#include "temp_config.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace lumox::test {
namespace {

std::wstring scratchKeyName() {
    static int counter = 0;
    return L"Software\\LumoxTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

HKEY overrideKey = nullptr;
std::wstring overrideName;

}  // namespace

TempConfigHome::TempConfigHome() {
    overrideName = scratchKeyName();
    RegDeleteTreeW(HKEY_CURRENT_USER, overrideName.c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, overrideName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &overrideKey,
                    nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, overrideKey);

    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
    path_ =
        (base / ("lumox-config-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64())))
            .generic_string();
    std::filesystem::create_directories(path_, ignored);
}

TempConfigHome::~TempConfigHome() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (overrideKey) {
        RegCloseKey(overrideKey);
        overrideKey = nullptr;
        RegDeleteTreeW(HKEY_CURRENT_USER, overrideName.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, overrideName.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumox::test
