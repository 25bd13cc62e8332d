#pragma once

// What the Bonjour layer (dnssd_client.cpp, the same on both targets) needs
// of the platform: the client library's entry points, loaded by name at run
// time (posix/dnssd.cpp, win32/dnssd.cpp), and the address lookup a platform
// supplies where the library has none. For the platform layer's own sources.
#include <cstdint>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "common/socket_address.h"
#include "platform/dnssd.h"

// The library's calling convention: stdcall in the Windows build of it.
#if defined(_WIN32)
#define LUMOX_DNSSD_CALL __stdcall
#else
#define LUMOX_DNSSD_CALL
#endif

namespace lumox::platform::bonjour::library {

// The library's own types, as its published interface defines them.
using NativeRef = void*;
using NativeBrowseReply = void(LUMOX_DNSSD_CALL*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*,
                                                  const char*, const char*, void*);
using NativeResolveReply = void(LUMOX_DNSSD_CALL*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*,
                                                   const char*, std::uint16_t, std::uint16_t, const unsigned char*,
                                                   void*);
using NativeAddressReply = void(LUMOX_DNSSD_CALL*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*,
                                                   const void*, std::uint32_t, void*);

using RefSockFDFn = int(LUMOX_DNSSD_CALL*)(NativeRef);
using ProcessResultFn = Error(LUMOX_DNSSD_CALL*)(NativeRef);
using RefDeallocateFn = void(LUMOX_DNSSD_CALL*)(NativeRef);
using BrowseFn = Error(LUMOX_DNSSD_CALL*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*,
                                          NativeBrowseReply, void*);
using ResolveFn = Error(LUMOX_DNSSD_CALL*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*,
                                           const char*, NativeResolveReply, void*);
using GetAddrInfoFn = Error(LUMOX_DNSSD_CALL*)(NativeRef*, std::uint32_t, std::uint32_t, std::uint32_t, const char*,
                                               NativeAddressReply, void*);

// The entry points of the loaded library, each null where it is missing;
// loaded is false, and every entry null, without the library.
struct EntryPoints {
    bool loaded = false;
    RefSockFDFn refSockFD = nullptr;
    ProcessResultFn processResult = nullptr;
    RefDeallocateFn refDeallocate = nullptr;
    BrowseFn browse = nullptr;
    ResolveFn resolve = nullptr;
    GetAddrInfoFn getAddrInfo = nullptr;
};

// Looks every entry point up once in a loaded library; find gives the address
// of the export of that name, or null.
template <typename Find>
EntryPoints entryPointsOf(Find find) {
    EntryPoints e;
    e.loaded = true;
    e.refSockFD = reinterpret_cast<RefSockFDFn>(find("DNSServiceRefSockFD"));
    e.processResult = reinterpret_cast<ProcessResultFn>(find("DNSServiceProcessResult"));
    e.refDeallocate = reinterpret_cast<RefDeallocateFn>(find("DNSServiceRefDeallocate"));
    e.browse = reinterpret_cast<BrowseFn>(find("DNSServiceBrowse"));
    e.resolve = reinterpret_cast<ResolveFn>(find("DNSServiceResolve"));
    e.getAddrInfo = reinterpret_cast<GetAddrInfoFn>(find("DNSServiceGetAddrInfo"));
    return e;
}

// The one loaded library of the process (the library is itself
// process-wide), used under its mutex: whether it was loaded, the name the next
// load uses (the platform's own unless a test named another) and its table.
struct Binding {
    Mutex mutex;
    bool loaded GUARDED_BY(mutex) = false;
    bool ownLibraryName GUARDED_BY(mutex) = true;
    std::string libraryName GUARDED_BY(mutex);
    EntryPoints entryPoints GUARDED_BY(mutex);
};
Binding& binding();

// The library's entry points, loaded on first use and kept (until a test's
// support library makes the binding forget them). The table stays valid while
// no reference is alive.
const EntryPoints& entryPoints();

// The platform's loader, called under entryPoints' lock: loads the library of
// this UTF-8 file name (null: the platform's own name) and looks its entry
// points up; all null without it. unloadLibrary lets go of the library
// loaded last, where the platform may.
EntryPoints loadEntryPoints(const char* name);
void unloadLibrary();

// How many of the library's own processResult calls one processResult may
// make while the reference's socket stays readable.
extern const int kProcessStepsPerCall;

// An address lookup the platform supplies when the library has no
// DNSServiceGetAddrInfo; its socket turns readable while answers are queued.
class SuppliedAddressLookup {
public:
    struct Answer {
        std::uint32_t interfaceIndex = 0;
        std::string hostname;
        SocketAddress address;
    };

    virtual ~SuppliedAddressLookup() = default;
    virtual int socket() const = 0;
    // Takes the oldest answer; false when none is queued.
    virtual bool take(Answer& out) = 0;
};

// protocol and interfaceIndex as getAddrInfo takes them. Null where the
// platform has no such lookup or it cannot start.
std::unique_ptr<SuppliedAddressLookup> startSuppliedLookup(std::uint32_t interfaceIndex, std::uint32_t protocol,
                                                           const char* hostname);

}  // namespace lumox::platform::bonjour::library
