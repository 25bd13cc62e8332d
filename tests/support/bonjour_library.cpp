/*
 * Switches the DNS-SD binding to another library: under its mutex, unloads the current one and
 * clears the entry points that pointed into it.
 */
#include "bonjour_library.h"

#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour {

void useLibraryForTesting(const char* name) {
    library::Binding& binding = library::binding();
    MutexLock lock(binding.mutex);
    library::unloadLibrary();
    binding.entryPoints = library::EntryPoints{};
    binding.loaded = false;
    binding.ownLibraryName = name == nullptr;
    binding.libraryName = name ? name : "";
}

}  // namespace lumox::platform::bonjour
