#include "platform/dnssd.h"

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace lumox::platform::bonjour {
namespace {

using NativeRef = void*;
using NativeBrowseReply = void(__stdcall*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*, const char*,
                                           const char*, void*);
using NativeResolveReply = void(__stdcall*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*,
                                            const char*, std::uint16_t, std::uint16_t, const unsigned char*, void*);
using NativeAddressReply = void(__stdcall*)(NativeRef, std::uint32_t, std::uint32_t, Error, const char*,
                                            const void*, std::uint32_t, void*);

using RefSockFDFn = int(__stdcall*)(NativeRef);
using ProcessResultFn = Error(__stdcall*)(NativeRef);
using RefDeallocateFn = void(__stdcall*)(NativeRef);
using BrowseFn = Error(__stdcall*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*,
                                   NativeBrowseReply, void*);
using ResolveFn = Error(__stdcall*)(NativeRef*, std::uint32_t, std::uint32_t, const char*, const char*,
                                    const char*, NativeResolveReply, void*);
using GetAddrInfoFn = Error(__stdcall*)(NativeRef*, std::uint32_t, std::uint32_t, std::uint32_t, const char*,
                                        NativeAddressReply, void*);

constexpr const wchar_t* kLibraryName = L"dnssd.dll";

struct Binding {
    HMODULE module = nullptr;
    RefSockFDFn refSockFD = nullptr;
    ProcessResultFn processResult = nullptr;
    RefDeallocateFn refDeallocate = nullptr;
    BrowseFn browse = nullptr;
    ResolveFn resolve = nullptr;
    GetAddrInfoFn getAddrInfo = nullptr;
};

std::mutex bindingMutex;
bool bindingLoaded = false;
std::wstring libraryName = kLibraryName;
Binding binding;

template <typename Fn>
Fn lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Binding& bound() {
    std::lock_guard<std::mutex> lock(bindingMutex);
    if (!bindingLoaded) {
        bindingLoaded = true;
        binding = Binding{};
        binding.module = LoadLibraryW(libraryName.c_str());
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

struct ServiceRecord {
    NativeRef native = nullptr;
    BrowseReply browseReply = nullptr;
    ResolveReply resolveReply = nullptr;
    AddressReply addressReply = nullptr;
    void* context = nullptr;
};

namespace {

void __stdcall onBrowse(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                        const char* name, const char* regtype, const char* domain, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->browseReply(record, flags, interfaceIndex, errorCode, name, regtype, domain, record->context);
}

void __stdcall onResolve(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                         const char* fullName, const char* hostTarget, std::uint16_t port, std::uint16_t txtLength,
                         const unsigned char* txt, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->resolveReply(record, flags, interfaceIndex, errorCode, fullName, hostTarget, port, txtLength, txt,
                         record->context);
}

void __stdcall onAddress(NativeRef, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                         const char* hostname, const void* address, std::uint32_t ttl, void* context) {
    auto* record = static_cast<ServiceRecord*>(context);
    record->addressReply(record, flags, interfaceIndex, errorCode, hostname, address, ttl, record->context);
}

}  // namespace

int refSockFD(ServiceRef ref) {
    const Binding& b = bound();
    return ref && b.refSockFD ? b.refSockFD(ref->native) : -1;
}

Error processResult(ServiceRef ref) {
    const Binding& b = bound();
    return ref && b.processResult ? b.processResult(ref->native) : kDnsServiceErrServiceNotRunning;
}

void refDeallocate(ServiceRef ref) {
    if (!ref) return;
    const Binding& b = bound();
    if (b.refDeallocate && ref->native) b.refDeallocate(ref->native);
    delete ref;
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
    if (!b.getAddrInfo || !ref) return kDnsServiceErrServiceNotRunning;
    auto record = std::make_unique<ServiceRecord>();
    record->addressReply = callback;
    record->context = context;
    const Error e =
        b.getAddrInfo(&record->native, flags, interfaceIndex, protocol, hostname, &onAddress, record.get());
    if (e != kNoError) return e;
    *ref = record.release();
    return kNoError;
}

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
    binding = Binding{};
    bindingLoaded = false;
    libraryName = kLibraryName;
    if (name) {
        libraryName.clear();
        for (const char* p = name; *p; ++p) libraryName.push_back(static_cast<unsigned char>(*p));
    }
}

}  // namespace lumox::platform::bonjour
