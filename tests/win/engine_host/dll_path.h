#pragma once

#include <windows.h>

#include <string>

// engine.dll beside this executable (the hosts' default when no path is given).
inline std::wstring defaultDllPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = text.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1)) + L"engine.dll";
}
