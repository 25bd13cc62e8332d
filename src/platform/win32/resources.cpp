/*
 * Finds a raw data resource by number in the module that contains this code and returns its bytes
 * without copying them.
 */
#include "platform/resources.h"

#include <windows.h>

namespace lumox::platform {

// The span points into the loaded module, so it must not outlive that module and needs no freeing.
// Every failure, and an empty resource, gives an empty span.
std::span<const std::uint8_t> resourceBytes(int id) {
    // The module that holds this function: the engine library, not the host.
    HMODULE module = nullptr;
    // The address of this function identifies the module; the second flag leaves its reference
    // count alone, so no FreeLibrary is due.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&resourceBytes), &module))
        return {};
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info) return {};
    HGLOBAL handle = LoadResource(module, info);
    if (!handle) return {};
    const void* bytes = LockResource(handle);
    const DWORD size = SizeofResource(module, info);
    if (!bytes || size == 0) return {};
    return {static_cast<const std::uint8_t*>(bytes), std::size_t(size)};
}

}  // namespace lumox::platform
