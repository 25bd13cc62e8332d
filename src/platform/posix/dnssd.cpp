#include "platform/dnssd.h"

#include <dlfcn.h>
#include <poll.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/posix/dnssd_address_lookup.h"

namespace lumox::platform::bonjour {
namespace {

// The library's own types, as its published interface defines them.
using NativeRef = void*;
using NativeBrowseReply = void (*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*, const char*,
                                   const char*, void*);
using NativeResolveReply = void (*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*, const char*,
                                    std::uint16_t, std::uint16_t, const unsigned char*, void*);
using NativeAddressReply = void (*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*, const void*,
                                    std::uint32_t, void*);

using RefSockFDFn = int (*)(NativeRef);
using ProcessResultFn = Error (*)(NativeRef);
using RefDeallocateFn = void (*)(NativeRef);
using BrowseFn = Error (*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*, NativeBrowseReply,
                           void*);
using ResolveFn = Error (*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*, const char*,
                            NativeResolveReply, void*);
using GetAddrInfoFn = Error (*)(NativeRef*, std::uint32_t, std::uint32_t, std::uint32_t, const char*,
                                NativeAddressReply, void*);

constexpr const char* kLibraryName = "libdns_sd.so.1";

struct Binding {
    void* module = nullptr;
    RefSockFDFn refSockFD = nullptr;
    ProcessResultFn processResult = nullptr;
    RefDeallocateFn refDeallocate = nullptr;
    BrowseFn browse = nullptr;
    ResolveFn resolve = nullptr;
    GetAddrInfoFn getAddrInfo = nullptr;
};

std::mutex bindingMutex;
bool bindingLoaded = false;
std::string libraryName = kLibraryName;
Binding binding;

// The compatibility library prints a warning to stderr unless told not to.
// The environment is changed here, as this library is loaded and before any
// of its threads runs: a change later would race with every thread that reads
// the environment (starting a child process reads all of it), since a change
// may move the environment and free the old one.
[[gnu::constructor]] void quietCompatibilityWarning() { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

template <typename Fn>
Fn lookup(void* module, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(module, name));
}

// Loaded on first use and kept; every entry point is looked up once.
const Binding& bound() {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (!bindingLoaded) {
        bindingLoaded = true;
        binding = Binding{};
        binding.module = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (binding.module) {
            binding.refSockFD = lookup<RefSockFDFn>(binding.module, "DNSServiceRefSockFD");
            binding.processResult = lookup<ProcessResultFn>(binding.module, "DNSServiceProcessResult");
            binding.refDeallocate = lookup<RefDeallocateFn>(binding.module, "DNSServiceRefDeallocate");
            binding.browse = lookup<BrowseFn>(binding.module, "DNSServiceBrowse");
            binding.resolve = lookup<ResolveFn>(binding.module, "DNSServiceResolve");
            binding.getAddrInfo = lookup<GetAddrInfoFn>(binding.module, "DNSServiceGetAddrInfo");
        }
    }
    return binding;
}

}  // namespace

// A layer reference: either one of the library's, or an address lookup that
// the layer supplies when the library has no DNSServiceGetAddrInfo.
struct ServiceRecord {
    NativeRef native = nullptr;
    std::unique_ptr<AvahiAddressLookup> supplied;
    BrowseReply browseReply = nullptr;
    ResolveReply resolveReply = nullptr;
    AddressReply addressReply = nullptr;
    void* context = nullptr;
    // Set while processResult runs this reference's callbacks; a deallocation
    // asked for meanwhile waits until they have returned.
    bool inProcess = false;
    bool released = false;
};

namespace {

// Trampolines: the library's context is the layer's record. The record may
// be freed by the callback, so nothing touches it afterwards.
void onBrowse(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode, const char* name,
              const char* regtype, const char* domain, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->browseReply(record, flags, interfaceIndex, errorCode, name, regtype, domain, record->context);
}

void onResolve(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode, const char* fullName,
               const char* hostTarget, std::uint16_t port, std::uint16_t txtLength, const unsigned char* txt,
               void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->resolveReply(record, flags, interfaceIndex, errorCode, fullName, hostTarget, port, txtLength, txt,
                         record->context);
}

void onAddress(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode, const char* hostname,
               const void* address, std::uint32_t ttl, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->addressReply(record, flags, interfaceIndex, errorCode, hostname, address, ttl, record->context);
}

// The time-to-live reported with a supplied answer (Avahi's default for
// address records).
constexpr std::uint32_t kSuppliedTtl = 120;

}  // namespace

int refSockFD(ServiceRef ref) {
    if (!ref) return -1;
    if (ref->supplied) return ref->supplied->socket();
    const Binding& b = bound();
    return b.refSockFD ? b.refSockFD(ref->native) : -1;
}

namespace {

void release(ServiceRef ref) {
    if (ref->native) {
        const Binding& b = bound();
        if (b.refDeallocate) b.refDeallocate(ref->native);
    }
    delete ref;
}

// Avahi's library advances its event loop by one step per call, and a step
// often yields no reply at all; the steps that are ready now are taken in
// the same call, so one call answers what has arrived as a Bonjour call does.
constexpr int kStepsPerCall = 32;
constexpr int kStepWaitMs = 1;

}  // namespace

Error processResult(ServiceRef ref) {
    if (!ref) return kDnsServiceErrServiceNotRunning;
    Error e = kNoError;
    ref->inProcess = true;
    if (ref->supplied) {
        AvahiAddressLookup::Answer answer;
        if (ref->supplied->take(answer))
            ref->addressReply(ref, kFlagsAdd, answer.interfaceIndex, kNoError, answer.hostname.c_str(),
                              answer.address.native(), kSuppliedTtl, ref->context);
    } else {
        const Binding& b = bound();
        if (!b.processResult) {
            e = kDnsServiceErrServiceNotRunning;
        } else {
            e = b.processResult(ref->native);
            for (int i = 1; i < kStepsPerCall && e == kNoError && !ref->released && b.refSockFD &&
                            socketReadable(b.refSockFD(ref->native), kStepWaitMs);
                 ++i)
                e = b.processResult(ref->native);
        }
    }
    ref->inProcess = false;
    if (ref->released) release(ref);
    return e;
}

void refDeallocate(ServiceRef ref) {
    if (!ref) return;
    if (ref->inProcess) {
        ref->released = true;
        return;
    }
    release(ref);
}

Error browse(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, const char* regtype,
             const char* domain, BrowseReply callback, void* context) {
    const Binding& b = bound();
    if (!b.browse || !ref) return kDnsServiceErrServiceNotRunning;
    auto record = std::make_unique<ServiceRecord>();
    record->browseReply = callback;
    record->context = context;
    const Error e = b.browse(&record->native, flags, interfaceIndex, regtype, domain, &onBrowse, record.get());
    if (e != kNoError) return e;
    *ref = record.release();
    return kNoError;
}

Error resolve(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, const char* name,
              const char* regtype, const char* domain, ResolveReply callback, void* context) {
    const Binding& b = bound();
    if (!b.resolve || !ref) return kDnsServiceErrServiceNotRunning;
    auto record = std::make_unique<ServiceRecord>();
    record->resolveReply = callback;
    record->context = context;
    const Error e =
        b.resolve(&record->native, flags, interfaceIndex, name, regtype, domain, &onResolve, record.get());
    if (e != kNoError) return e;
    *ref = record.release();
    return kNoError;
}

Error getAddrInfo(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, std::uint32_t protocol,
                  const char* hostname, AddressReply callback, void* context) {
    const Binding& b = bound();
    if (!b.module || !ref) return kDnsServiceErrServiceNotRunning;
    auto record = std::make_unique<ServiceRecord>();
    record->addressReply = callback;
    record->context = context;
    if (b.getAddrInfo) {
        const Error e =
            b.getAddrInfo(&record->native, flags, interfaceIndex, protocol, hostname, &onAddress, record.get());
        if (e != kNoError) return e;
    } else {
        // Only the library's own browse and resolve may stand behind this,
        // so the supplied lookup exists only when the other entry points do.
        if (!b.browse || !b.resolve || !b.processResult || !b.refSockFD || !b.refDeallocate)
            return kDnsServiceErrServiceNotRunning;
        record->supplied = AvahiAddressLookup::start(interfaceIndex, protocol, hostname);
        if (!record->supplied) return kDnsServiceErrServiceNotRunning;
    }
    *ref = record.release();
    return kNoError;
}

bool socketReadable(int socket, int timeoutMs) {
    if (socket < 0) return false;
    // poll stands in for select: the same answer without select's limit on
    // descriptor numbers.
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR));
}

void useLibraryForTesting(const char* name) {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (binding.module) ::dlclose(binding.module);
    binding = Binding{};
    bindingLoaded = false;
    libraryName = name ? name : kLibraryName;
}

}  // namespace lumox::platform::bonjour

namespace lumox::platform::dnsapi {

// The system DNS-SD service functions exist only on Windows.
const FunctionTable& systemTable() {
    static const FunctionTable absent{};
    return absent;
}

}  // namespace lumox::platform::dnsapi
