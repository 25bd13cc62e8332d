#pragma once

#include <cstdint>

namespace lumox::platform {

// ---------------------------------------------------------------------------
// The Bonjour client library, loaded by name at run time ("dnssd.dll" on
// Windows, "libdns_sd.so.1" elsewhere). Each wrapper makes one call of the
// library's function of the same name. When the library or the entry point is
// missing, refSockFD gives -1, refDeallocate does nothing and the others give
// kDnsServiceErrServiceNotRunning.
namespace bonjour {

struct ServiceRecord;  // one reference of the layer, wrapping the library's
using ServiceRef = ServiceRecord*;
using Error = std::int32_t;

inline constexpr Error kNoError = 0;
inline constexpr Error kDnsServiceErrServiceNotRunning = -65563;
inline constexpr std::uint32_t kFlagsAdd = 0x2;   // kDNSServiceFlagsAdd
inline constexpr std::uint32_t kProtocolAny = 0;  // IPv4 and IPv6

using BrowseReply = void (*)(ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                             const char* serviceName, const char* regtype, const char* replyDomain, void* context);
// port in network byte order, as the library delivers it.
using ResolveReply = void (*)(ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                              const char* fullName, const char* hostTarget, std::uint16_t port,
                              std::uint16_t txtLength, const unsigned char* txtRecord, void* context);
// address points at a native sockaddr_in or sockaddr_in6.
using AddressReply = void (*)(ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex, Error errorCode,
                              const char* hostname, const void* address, std::uint32_t ttl, void* context);

int refSockFD(ServiceRef ref);
Error processResult(ServiceRef ref);
void refDeallocate(ServiceRef ref);
Error browse(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, const char* regtype,
             const char* domain, BrowseReply callback, void* context);
Error resolve(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, const char* name,
              const char* regtype, const char* domain, ResolveReply callback, void* context);
Error getAddrInfo(ServiceRef* ref, std::uint32_t flags, std::uint32_t interfaceIndex, std::uint32_t protocol,
                  const char* hostname, AddressReply callback, void* context);

// A select on the one socket of refSockFD, waiting at most timeoutMs; true
// when it is readable.
bool socketReadable(int socket, int timeoutMs);

}  // namespace bonjour

// ---------------------------------------------------------------------------
// The system's DNS-SD service functions ("dnsapi.dll" on Windows), described
// in the layer's own types so the back end's logic builds and is tested
// everywhere. Names are UTF-16, as the system gives them.
namespace dnsapi {

inline constexpr std::uint32_t kQueryRequestVersion1 = 1;
inline constexpr std::uint32_t kErrorCancelled = 1223;  // ERROR_CANCELLED
inline constexpr std::uint32_t kRequestPending = 9506;  // DNS_REQUEST_PENDING

// DNS_SERVICE_CANCEL: filled in by a browse or resolve start.
struct Cancel {
    void* reserved = nullptr;
};

// One record of a browse answer: the list link and the owner name (pName).
struct Record {
    Record* next = nullptr;
    const char16_t* name = nullptr;
};

// DNS_SERVICE_INSTANCE as the back end reads it; absent addresses are null.
struct Instance {
    const char16_t* instanceName = nullptr;
    const std::uint8_t* ip4Address = nullptr;  // 4 bytes as on the wire
    const std::uint8_t* ip6Address = nullptr;  // 16 bytes as on the wire
    std::uint16_t port = 0;                    // wPort, host order
};

using BrowseCallback = void (*)(std::uint32_t status, void* queryContext, Record* records);
using ResolveCallback = void (*)(std::uint32_t status, void* queryContext, Instance* instance);

// A browse or a resolve request: the two differ only in their callback.
template <typename Callback>
struct QueryRequest {
    std::uint32_t version = kQueryRequestVersion1;
    std::uint32_t interfaceIndex = 0;
    const char16_t* queryName = nullptr;
    Callback callback = nullptr;
    void* queryContext = nullptr;
};

using BrowseRequest = QueryRequest<BrowseCallback>;
using ResolveRequest = QueryRequest<ResolveCallback>;

// The entry points; each is null when the system lacks it.
struct FunctionTable {
    void (*freeRecordList)(Record* records) = nullptr;  // DnsFree(..., DnsFreeRecordList)
    std::uint32_t (*browse)(const BrowseRequest* request, Cancel* cancel) = nullptr;
    std::uint32_t (*browseCancel)(Cancel* cancel) = nullptr;
    std::uint32_t (*resolve)(const ResolveRequest* request, Cancel* cancel) = nullptr;
    std::uint32_t (*resolveCancel)(Cancel* cancel) = nullptr;
    void (*freeInstance)(Instance* instance) = nullptr;
    // GetLastError of the calling thread.
    std::uint32_t (*lastError)() = nullptr;
    // RtlGetVersion from "ntdll": major version and build number; null when
    // the module or function is missing.
    bool (*osVersion)(std::uint32_t* major, std::uint32_t* build) = nullptr;
};

// The system's table, filled on first use (every entry null where the
// service does not exist).
const FunctionTable& systemTable();

}  // namespace dnsapi

}  // namespace lumox::platform
