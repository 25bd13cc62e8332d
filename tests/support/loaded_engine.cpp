/*
 * Binds the engine's exports by name into one table of function pointers after loading it with
 * dlopen, and counts the process's open descriptors through /proc.
 */
#include "loaded_engine.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace lumox::test {
LoadedEngine loadEngine(const char* library) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. The handle is
    // never closed, so the bound pointers stay valid until the process ends.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::_Exit(2);
    }
    LoadedEngine e;
    resolveEngineSymbols(e, [handle](const char* name, auto& out) {
        out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(handle, name));
        if (!out) {
            std::fprintf(stderr, "missing export %s\n", name);
            std::_Exit(2);
        }
        return true;
    });
    return e;
}

int openDescriptorCount() {
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.') ++count;
    closedir(directory);
    return count - 1;  // the directory's own descriptor
}

}  // namespace lumox::test
