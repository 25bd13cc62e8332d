// The Bonjour client library on Windows: "dnssd.dll" through LoadLibraryW, and
// select for its sockets. It has DNSServiceGetAddrInfo of its own, so nothing
// is supplied.
#include "platform/dnssd.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/dnssd_library.h"
#include "platform/win32/wide_text.h"

namespace lumox::platform::bonjour {
namespace {

constexpr const wchar_t* kLibraryName = L"dnssd.dll";

}  // namespace

namespace library {

EntryPoints loadEntryPoints(const char* name) {
    const std::wstring fileName = name ? toWide(name) : std::wstring(kLibraryName);
    HMODULE module = LoadLibraryW(fileName.c_str());
    if (!module) return EntryPoints{};
    return entryPointsOf(
        [module](const char* symbol) { return reinterpret_cast<void*>(GetProcAddress(module, symbol)); });
}

// The module stays loaded: its threads may still run.
void unloadLibrary() {}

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

}  // namespace lumox::platform::bonjour
