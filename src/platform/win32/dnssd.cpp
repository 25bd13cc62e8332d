// The Bonjour client library on Windows: "dnssd.dll" through LoadLibraryW, and
// select for its sockets. It has DNSServiceGetAddrInfo of its own, so nothing
// is supplied.
#include "platform/dnssd.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>

#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour {
namespace {

constexpr const wchar_t* kLibraryName = L"dnssd.dll";

std::mutex bindingMutex;
bool bindingLoaded = false;
std::wstring libraryName = kLibraryName;
library::EntryPoints binding;

}  // namespace

namespace library {

// Loaded on first use and kept; every entry point is looked up once.
const EntryPoints& entryPoints() {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (!bindingLoaded) {
        bindingLoaded = true;
        binding = EntryPoints{};
        if (HMODULE module = LoadLibraryW(libraryName.c_str()))
            binding = entryPointsOf(
                [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); });
    }
    return binding;
}

// One call of the library's own per processResult, as its interface is meant
// to be used.
const int kProcessStepsPerCall = 1;

std::unique_ptr<SuppliedAddressLookup> startSuppliedLookup(std::uint32_t, std::uint32_t, const char*) {
    return nullptr;
}

}  // namespace library

bool socketReadable(int socket, int timeoutMs) {
    if (socket == -1) return false;
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(static_cast<SOCKET>(socket), &readSet);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::select(0, &readSet, nullptr, nullptr, &tv) > 0;
}

void useLibraryForTesting(const char* name) {
    std::lock_guard<std::mutex> lock(bindingMutex);
    // The module stays loaded: its threads may still run.
    binding = library::EntryPoints{};
    bindingLoaded = false;
    libraryName = kLibraryName;
    if (name) {
        libraryName.clear();
        for (const char* p = name; *p; ++p) libraryName.push_back(static_cast<unsigned char>(*p));
    }
}

}  // namespace lumox::platform::bonjour
