// The client library's entry points, loaded once by the platform's loader and
// kept, and the test hook that forgets them; the same on both targets.
#include <mutex>
#include <string>

#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour {
namespace {

// The one loaded library of the process (the library is itself process-wide):
// its table and the name the next load uses (the platform's own unless a
// test named another).
std::mutex bindingMutex;
bool bindingLoaded = false;
bool ownLibraryName = true;
std::string libraryName;
library::EntryPoints binding;

}  // namespace

namespace library {

const EntryPoints& entryPoints() {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (!bindingLoaded) {
        bindingLoaded = true;
        binding = loadEntryPoints(ownLibraryName ? nullptr : libraryName.c_str());
    }
    return binding;
}

}  // namespace library

void useLibraryForTesting(const char* name) {
    std::lock_guard<std::mutex> lock(bindingMutex);
    library::unloadLibrary();
    binding = library::EntryPoints{};
    bindingLoaded = false;
    ownLibraryName = name == nullptr;
    libraryName = name ? name : "";
}

}  // namespace lumox::platform::bonjour
