// The Bonjour client library on POSIX systems: "libdns_sd.so.1" through
// dlopen (often Avahi's compatibility library), poll for the sockets, and
// the avahi-client address lookup that library lacks.
#include "platform/dnssd.h"

#include <dlfcn.h>
#include <poll.h>

#include <cstdlib>

#include "platform/dnssd_library.h"
#include "platform/posix/dnssd_address_lookup.h"

namespace lumox::platform::bonjour {
namespace {

constexpr const char* kLibraryName = "libdns_sd.so.1";

// The library loaded last; used only under entryPoints' lock.
void* module = nullptr;

// The compatibility library prints a warning to stderr unless told not to.
// The environment is changed here, as this library is loaded and before any
// of its threads runs: a change later would race with every thread that reads
// the environment (starting a child process reads all of it), since a change
// may move the environment and free the old one.
[[gnu::constructor]] void quietCompatibilityWarning() { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

}  // namespace

namespace library {

EntryPoints loadEntryPoints(const char* name) {
    module = ::dlopen(name ? name : kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!module) return EntryPoints{};
    return entryPointsOf([](const char* symbol) { return ::dlsym(module, symbol); });
}

void unloadLibrary() {
    if (module) ::dlclose(module);
    module = nullptr;
}

// Avahi's library advances its event loop by one step per call, and a step
// often yields no reply at all; the steps that are ready now are taken in
// the same call, so one call answers what has arrived as a Bonjour call does.
const int kProcessStepsPerCall = 32;

std::unique_ptr<SuppliedAddressLookup> startSuppliedLookup(std::uint32_t interfaceIndex, std::uint32_t protocol,
                                                           const char* hostname) {
    return AvahiAddressLookup::start(interfaceIndex, protocol, hostname);
}

}  // namespace library

bool socketReadable(int socket, int timeoutMs) {
    if (socket < 0) return false;
    // poll stands in for select: the same answer without select's limit on
    // descriptor numbers.
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace lumox::platform::bonjour

namespace lumox::platform::dnsapi {

// The system DNS-SD service functions exist only on Windows.
const FunctionTable& systemTable() {
    static const FunctionTable absent{};
    return absent;
}

}  // namespace lumox::platform::dnsapi
