#include "loaded_engine.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace lumox::test {
namespace {

template <typename F>
void bind(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    if (!out) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::_Exit(2);
    }
}

}  // namespace

LoadedEngine loadEngine(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::_Exit(2);
    }
    LoadedEngine e;
    bind(handle, "EInitialize", e.initialize);
    bind(handle, "EOpen", e.open);
    bind(handle, "EUninitialize", e.uninitialize);
    bind(handle, "SetCallback", e.setCallback);
    bind(handle, "SetIdleCallback", e.setIdleCallback);
    bind(handle, "ButtonEvent", e.buttonEvent);
    bind(handle, "EFocus", e.focus);
    bind(handle, "EFocusDistance", e.focusDistance);
    bind(handle, "ESetVideoFormat", e.setVideoFormat);
    bind(handle, "ESetActiveIdx", e.setActiveIdx);
    bind(handle, "ESetBlank", e.setBlank);
    bind(handle, "ESelectPhone", e.selectPhone);
    bind(handle, "ERefresh", e.refresh);
    bind(handle, "ESetPasscode", e.setPasscode);
    bind(handle, "SetSize", e.setSize);
    bind(handle, "SetAlpha", e.setAlpha);
    bind(handle, "SetNumDesiredSamples", e.setNumDesiredSamples);
    bind(handle, "SetAdapter", e.setAdapter);
    bind(handle, "GetBackBufferNoRef", e.getBackBufferNoRef);
    bind(handle, "Render", e.render);
    bind(handle, "Destroy", e.destroy);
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
