// The system DNS-SD service functions of "dnsapi.dll", presented in the
// layer's own types.
#include <winsock2.h>
#include <windows.h>
#include <windns.h>

#include <mutex>
#include <vector>

#include "platform/dnssd.h"
#include "platform/win32/dynamic_library.h"

namespace lumox::platform::dnsapi {
namespace {

// Cancel pointers are cast straight to PDNS_SERVICE_CANCEL in the four calls that take one, so
// both types must have the same size or the system would write outside the caller's object.
static_assert(sizeof(Cancel) == sizeof(DNS_SERVICE_CANCEL));
// Names cross between char16_t and wchar_t by pointer cast alone, without a copy, which works only
// while both are the same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// osVersion announces the extended size. The 8 extra bytes (284 - 276) are the service pack, suite
// and product fields at the end of the larger structure.
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284 && sizeof(RTL_OSVERSIONINFOW) == 276);

using DnsFreeFn = VOID(WINAPI*)(PVOID, DNS_FREE_TYPE);
using BrowseFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_BROWSE_REQUEST, PDNS_SERVICE_CANCEL);
using CancelFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_CANCEL);
using ResolveFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_RESOLVE_REQUEST, PDNS_SERVICE_CANCEL);
using FreeInstanceFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

// Constructed on the first lookup; the DLL itself is loaded by the first call to symbol.
win32::DynamicLibrary& library() {
    static win32::DynamicLibrary dnsapi{L"dnsapi.dll"};
    return dnsapi;
}

// Looks up one export and casts it to its function type. A missing library or export gives a null
// pointer, which systemTable tests before it publishes the matching wrapper.
template <typename Fn>
Fn entry(const char* name) {
    return reinterpret_cast<Fn>(library().symbol(name));
}

// Filled in by systemTable before the table is returned. The wrappers below call these without a
// null check, because a wrapper is put in the table only when its pointer was found; freeInstance
// is the exception and tests for itself.
DnsFreeFn dnsFree;
BrowseFn dnsBrowse;
CancelFn dnsBrowseCancel;
ResolveFn dnsResolve;
CancelFn dnsResolveCancel;
FreeInstanceFn dnsFreeInstance;

// The back end hands the same callback to every browse and resolve; the
// system's callbacks forward to it with the system's query context.
BrowseCallback browseTarget;
ResolveCallback resolveTarget;
// The system may read the request after the call returns; one browse runs
// at a time, so one copy serves.
DNS_SERVICE_BROWSE_REQUEST browseRequest;

// Declared ahead because the list holds the records and each record points back at its list.
struct WideRecord;
// Owns one browse result: the system's record chain and the layer's view of it. The names in the
// view point into the native chain, so both must be released together.
struct RecordList {
    PDNS_RECORD native = nullptr;
    std::vector<WideRecord> records;
};
struct WideRecord {
    Record record;  // first, so a Record* is a WideRecord*
    RecordList* list;
};
// Pairs the layer's view of a resolved service with the system's instance. The view borrows its
// name and addresses from `native`, so it is valid only until freeInstance.
struct WideInstance {
    Instance instance;  // first, so an Instance* is a WideInstance*
    PDNS_SERVICE_INSTANCE native;
};

// Runs when the system reports browse results. It wraps the native chain in a RecordList and hands
// the first record to browseTarget, or null when there are no records. From then on the receiver
// owns the list and gives it back through freeRecordList.
VOID WINAPI onBrowse(DWORD status, PVOID context, PDNS_RECORD records) {
    Record* head = nullptr;
    if (records) {
        auto* list = new RecordList;
        list->native = records;
        std::size_t count = 0;
        // Counted first so that the vector gets its final size before any address is taken.
        // Growing it later could move the elements and leave `next` and `head` dangling.
        for (auto* r = reinterpret_cast<DNS_RECORDW*>(records); r; r = r->pNext) ++count;
        list->records.resize(count);
        std::size_t i = 0;
        for (auto* r = reinterpret_cast<DNS_RECORDW*>(records); r; r = r->pNext, ++i) {
            list->records[i].list = list;
            list->records[i].record.name = reinterpret_cast<const char16_t*>(r->pName);
            // Links the copies in the order of the native chain: with three records, 0 points to
            // 1, 1 points to 2, and 2 gets null.
            list->records[i].record.next = i + 1 < count ? &list->records[i + 1].record : nullptr;
        }
        head = &list->records[0].record;
    }
    if (browseTarget) browseTarget(status, context, head);
}

// Runs when a resolve completes and passes the result on as a WideInstance, or as null when the
// system gave no instance. The receiver owns it and releases it through freeInstance.
VOID WINAPI onResolve(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE native) {
    WideInstance* wide = nullptr;
    if (native) {
        wide = new WideInstance{};
        wide->native = native;
        wide->instance.instanceName = reinterpret_cast<const char16_t*>(native->pszInstanceName);
        wide->instance.ip4Address = reinterpret_cast<const std::uint8_t*>(native->ip4Address);
        wide->instance.ip6Address = reinterpret_cast<const std::uint8_t*>(native->ip6Address);
        wide->instance.port = native->wPort;
    }
    if (resolveTarget) resolveTarget(status, context, wide ? &wide->instance : nullptr);
}

// Releases a whole browse result, not a single record. The back pointer leads from the record to
// its list; the native chain is freed with DnsFreeRecordList, and deleting the list then destroys
// every wrapped record, including the one passed in.
void freeRecordList(Record* records) {
    if (!records) return;
    RecordList* list = reinterpret_cast<WideRecord*>(records)->list;
    dnsFree(list->native, DnsFreeRecordList);
    delete list;
}

std::uint32_t browse(const BrowseRequest* request, Cancel* cancel) {
    // Stored before the call to the system, since onBrowse may run on another thread before
    // dnsBrowse returns. The target is shared, so a different callback given here would also
    // receive later results of an earlier browse.
    browseTarget = request->callback;
    browseRequest = DNS_SERVICE_BROWSE_REQUEST{};
    browseRequest.Version = request->version;
    browseRequest.InterfaceIndex = request->interfaceIndex;
    browseRequest.QueryName = reinterpret_cast<PCWSTR>(request->queryName);
    browseRequest.pBrowseCallback = &onBrowse;
    browseRequest.pQueryContext = request->queryContext;
    return dnsBrowse(&browseRequest, reinterpret_cast<PDNS_SERVICE_CANCEL>(cancel));
}

std::uint32_t browseCancel(Cancel* cancel) { return dnsBrowseCancel(reinterpret_cast<PDNS_SERVICE_CANCEL>(cancel)); }

// Works like browse, with its own shared target, which is likewise set before the system can call
// onResolve. The caller's context passes through unchanged and tells one resolve from another.
std::uint32_t resolve(const ResolveRequest* request, Cancel* cancel) {
    resolveTarget = request->callback;
    DNS_SERVICE_RESOLVE_REQUEST native{};
    native.Version = request->version;
    native.InterfaceIndex = request->interfaceIndex;
    native.QueryName = const_cast<PWSTR>(reinterpret_cast<PCWSTR>(request->queryName));
    native.pResolveCompletionCallback = &onResolve;
    native.pQueryContext = request->queryContext;
    return dnsResolve(&native, reinterpret_cast<PDNS_SERVICE_CANCEL>(cancel));
}

std::uint32_t resolveCancel(Cancel* cancel) {
    return dnsResolveCancel(reinterpret_cast<PDNS_SERVICE_CANCEL>(cancel));
}

// Frees the system's instance and then the wrapper that points to it. Null is accepted and
// ignored.
void freeInstance(Instance* instance) {
    if (!instance) return;
    auto* wide = reinterpret_cast<WideInstance*>(instance);
    if (dnsFreeInstance) dnsFreeInstance(wide->native);
    delete wide;
}

// Gives the calling thread's last error, so it has to be read before another Win32 call replaces
// it.
std::uint32_t lastError() { return GetLastError(); }

// Asks RtlGetVersion, whose answer does not depend on the compatibility manifest of the program as
// GetVersionEx does. The outputs are written only on success.
bool osVersion(std::uint32_t* major, std::uint32_t* build) {
    // ntdll is mapped into every Windows process, so its handle can be looked up without loading
    // it or holding a reference.
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    if (!ntdll) return false;
    auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!get) return false;
    // The size announced is the size of the object handed over: with the
    // extended size the system also fills the service pack and product
    // fields, which a plain RTL_OSVERSIONINFOW does not have room for.
    RTL_OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (get(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) != 0) return false;
    *major = info.dwMajorVersion;
    *build = info.dwBuildNumber;
    return true;
}

}  // namespace

// Builds the table once, on the first call; the language makes other threads wait until the
// initializer is done. An entry whose export is missing keeps the value FunctionTable gives it by
// default, so callers can tell what this system offers.
const FunctionTable& systemTable() {
    static const FunctionTable table = [] {
        dnsFree = entry<DnsFreeFn>("DnsFree");
        dnsBrowse = entry<BrowseFn>("DnsServiceBrowse");
        dnsBrowseCancel = entry<CancelFn>("DnsServiceBrowseCancel");
        dnsResolve = entry<ResolveFn>("DnsServiceResolve");
        dnsResolveCancel = entry<CancelFn>("DnsServiceResolveCancel");
        dnsFreeInstance = entry<FreeInstanceFn>("DnsServiceFreeInstance");
        FunctionTable t;
        if (dnsFree) t.freeRecordList = &freeRecordList;
        if (dnsBrowse) t.browse = &browse;
        if (dnsBrowseCancel) t.browseCancel = &browseCancel;
        if (dnsResolve) t.resolve = &resolve;
        if (dnsResolveCancel) t.resolveCancel = &resolveCancel;
        t.freeInstance = &freeInstance;  // frees the layer's copy even without the entry point
        t.lastError = &lastError;
        t.osVersion = &osVersion;
        return t;
    }();
    return table;
}

}  // namespace lumox::platform::dnsapi
