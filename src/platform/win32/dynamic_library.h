#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace lumox::platform::win32 {

// A DLL loaded by name on first use (LoadLibraryW, trying each name in turn)
// and kept for the life of the process: a library freed while its functions
// may still be running on other threads would crash them, and freeing during
// process detach is not allowed anyway.
class DynamicLibrary {
public:
    DynamicLibrary(std::initializer_list<const wchar_t*> names) : names_(names.begin(), names.end()) {}
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // True when one of the names loaded.
    bool loaded() {
        load();
        return module_ != nullptr;
    }
    // GetProcAddress of `name`; null when the library or the function is absent.
    void* symbol(const char* name) {
        load();
        if (!module_) return nullptr;
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }

private:
    void load() {
        std::call_once(once_, [this] {
            for (const std::wstring& name : names_)
                if ((module_ = LoadLibraryW(name.c_str())) != nullptr) break;
        });
    }

    std::vector<std::wstring> names_;
    std::once_flag once_;
    HMODULE module_ = nullptr;
};

}  // namespace lumox::platform::win32
