// The Bonjour layer's calls into the client library, the same on both
// targets: the layer's references, the callback trampolines, the deferred
// deallocation and the supplied address lookup. Loading the library and
// waiting on a socket are in posix/dnssd.cpp and win32/dnssd.cpp.
#include <memory>

#include "platform/dnssd.h"
#include "platform/dnssd_library.h"

namespace lumox::platform::bonjour {

using library::NativeRef;
using library::SuppliedAddressLookup;

// A layer reference: either one of the library's, or an address lookup that
// the platform supplies when the library has no DNSServiceGetAddrInfo.
struct ServiceRecord {
    NativeRef native = nullptr;
    std::unique_ptr<SuppliedAddressLookup> supplied;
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
void LUMOX_DNSSD_CALL onBrowse(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                               const char* name, const char* regtype, const char* domain, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->browseReply(record, flags, interfaceIndex, errorCode, name, regtype, domain, record->context);
}

void LUMOX_DNSSD_CALL onResolve(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                                const char* fullName, const char* hostTarget, std::uint16_t port,
                                std::uint16_t txtLength, const unsigned char* txt, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->resolveReply(record, flags, interfaceIndex, errorCode, fullName, hostTarget, port, txtLength, txt,
                         record->context);
}

void LUMOX_DNSSD_CALL onAddress(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                                const char* hostname, const void* address, std::uint32_t ttl, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->addressReply(record, flags, interfaceIndex, errorCode, hostname, address, ttl, record->context);
}

// The time-to-live reported with a supplied answer (Avahi's default for
// address records).
constexpr std::uint32_t kSuppliedTtl = 120;

// While the library's socket stays readable, processResult waits this long
// between its steps.
constexpr int kStepWaitMs = 1;

void release(ServiceRef ref) {
    if (ref->native) {
        const library::EntryPoints& b = library::entryPoints();
        if (b.refDeallocate) b.refDeallocate(ref->native);
    }
    delete ref;
}

}  // namespace

int refSockFD(ServiceRef ref) {
    if (!ref) return -1;
    if (ref->supplied) return ref->supplied->socket();
    const library::EntryPoints& b = library::entryPoints();
    return b.refSockFD ? b.refSockFD(ref->native) : -1;
}

Error processResult(ServiceRef ref) {
    if (!ref) return kDnsServiceErrServiceNotRunning;
    Error e = kNoError;
    ref->inProcess = true;
    if (ref->supplied) {
        SuppliedAddressLookup::Answer answer;
        if (ref->supplied->take(answer))
            ref->addressReply(ref, kFlagsAdd, answer.interfaceIndex, kNoError, answer.hostname.c_str(),
                              answer.address.native(), kSuppliedTtl, ref->context);
    } else {
        const library::EntryPoints& b = library::entryPoints();
        if (!b.processResult) {
            e = kDnsServiceErrServiceNotRunning;
        } else {
            e = b.processResult(ref->native);
            for (int i = 1; i < library::kProcessStepsPerCall && e == kNoError && !ref->released && b.refSockFD &&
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
    const library::EntryPoints& b = library::entryPoints();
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
    const library::EntryPoints& b = library::entryPoints();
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
    const library::EntryPoints& b = library::entryPoints();
    if (!b.loaded || !ref) return kDnsServiceErrServiceNotRunning;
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
        record->supplied = library::startSuppliedLookup(interfaceIndex, protocol, hostname);
        if (!record->supplied) return kDnsServiceErrServiceNotRunning;
    }
    *ref = record.release();
    return kNoError;
}

}  // namespace lumox::platform::bonjour
