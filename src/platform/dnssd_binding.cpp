// The client library's entry points, loaded once by the platform's loader and
// kept; the same on both targets.
#include <string>

#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour::library {

Binding& binding() {
    static Binding state;
    return state;
}

const EntryPoints& entryPoints() {
    Binding& b = binding();
    MutexLock lock(b.mutex);
    if (!b.loaded) {
        b.loaded = true;
        b.entryPoints = loadEntryPoints(b.ownLibraryName ? nullptr : b.libraryName.c_str());
    }
    return b.entryPoints;
}

}  // namespace lumox::platform::bonjour::library
