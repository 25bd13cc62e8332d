// A test-only dnsapi.dll with the system's DNS-SD service functions, which
// Wine's own dnsapi.dll lacks. A test puts it in its prefix's system32 and
// loads it in place of the builtin one (WINEDLLOVERRIDES=dnsapi=n,b).
//
// LUMOX_FAKE_DNSAPI_DIR (a Windows path) holds answers.txt, one service
// instance a line: "LABEL IPV4 PORT" (the 32-character label of the instance
// name, the phone's address and its port). A browse for
// "_lumoxwebcam._tcp.local" is answered with a PTR, SRV and TXT record per
// instance; a resolve of "LABEL._lumoxwebcam._tcp.local" with the instance.
// Callbacks run on threads of this DLL, as the system runs them on its own.
// Every call, answer and free goes into calls.log in the same directory;
// a request the system would refuse is refused and logged as "refused".
#include <winsock2.h>
#include <windows.h>
#include <windns.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Serves twice: as the owner name of the PTR records, and as the suffix that instanceName puts
// after a label and a dot.
constexpr wchar_t kServiceType[] = L"_lumoxwebcam._tcp.local";
// Spent waiting on the query's cancel event, not asleep, so a cancel within this time takes effect
// at once and the answer is skipped.
constexpr DWORD kAnswerDelayMs = 50;
constexpr DNS_STATUS kRequestPending = 9506;  // DNS_REQUEST_PENDING
constexpr std::size_t kMaxInstances = 16;
// Counts the terminator, so the longest name validName accepts has 255 characters.
constexpr std::size_t kMaxNameLength = 256;

struct Answer {
    std::wstring label;
    IP4_ADDRESS address = 0;  // network order
    WORD port = 0;
};

// Serialises appends to calls.log from callers' threads and query threads. It is not taken while
// queryLock is held, so the two locks have no order to keep.
CRITICAL_SECTION logLock;

// Read anew on each call. An unset variable, or a value too long for the buffer, gives an empty
// string, which turns logging off and leaves the answer list empty.
std::wstring directory() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LUMOX_FAKE_DNSAPI_DIR", buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    return buffer;
}

// The line is formatted before the lock is taken and cut at 511 characters. The file is opened and
// closed for each line, so a test can read the log while this DLL is still loaded.
void logLine(const char* format, ...) {
    const std::wstring dir = directory();
    if (dir.empty()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EnterCriticalSection(&logLock);
    if (FILE* f = _wfopen((dir + L"\\calls.log").c_str(), L"ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
    LeaveCriticalSection(&logLock);
}

// For log lines: a null gives an empty string, and each character outside ASCII becomes a question
// mark.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (std::size_t i = 0; text && text[i] && i < kMaxNameLength; ++i)
        out.push_back(text[i] < 0x80 ? char(text[i]) : '?');
    return out;
}

// The file is read again for each answer, so a test can change it between queries. Reading ends at
// the first entry that doesn't parse, at the end of the file or after kMaxInstances accepted
// entries.
std::vector<Answer> answers() {
    std::vector<Answer> out;
    const std::wstring dir = directory();
    if (dir.empty()) return out;
    FILE* f = _wfopen((dir + L"\\answers.txt").c_str(), L"rb");
    if (!f) return out;
    char label[64];
    unsigned a, b, c, d, port;
    while (out.size() < kMaxInstances && std::fscanf(f, "%63s %u.%u.%u.%u %u", label, &a, &b, &c, &d, &port) == 6) {
        if (a > 255 || b > 255 || c > 255 || d > 255 || port == 0 || port > 65535) continue;
        Answer answer;
        for (const char* p = label; *p; ++p) answer.label.push_back(wchar_t(*p));
        const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                        static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
        std::memcpy(&answer.address, bytes, 4);
        answer.port = WORD(port);
        out.push_back(answer);
    }
    std::fclose(f);
    return out;
}

std::wstring instanceName(const Answer& answer) { return answer.label + L"." + kServiceType; }

// The spare zeroed element is the terminator. The text must come from calloc because
// freeRecordList and DnsServiceFreeInstance release it with free.
wchar_t* copyText(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    if (out) std::memcpy(out, text.c_str(), text.size() * sizeof(wchar_t));
    return out;
}

// A record list as DnsFree(DnsFreeRecordList) frees it: every record and
// its names are separate allocations.
DNS_RECORDW* newRecord(WORD type, const std::wstring& name, DNS_RECORDW*& tail, DNS_RECORDW*& head) {
    // Zeroed memory leaves pNext null, which ends the list, and the data empty until the caller
    // fills it in.
    auto* r = static_cast<DNS_RECORDW*>(std::calloc(1, sizeof(DNS_RECORDW)));
    if (!r) return nullptr;
    r->pName = copyText(name);
    r->wType = type;
    r->dwTtl = 120;
    r->Flags.S.Section = DnsSectionAnswer;
    // An empty list has no tail, so the first record becomes the head. A failed allocation returns
    // earlier and leaves the list as it was.
    if (tail)
        tail->pNext = r;
    else
        head = r;
    tail = r;
    return r;
}

void freeRecordList(DNS_RECORDW* records) {
    while (records) {
        // Read before the record is freed, as the link lies inside it.
        DNS_RECORDW* next = records->pNext;
        std::free(records->pName);
        // Data is a union, so wType decides which name pointer is valid. TXT records are made
        // without strings and own nothing more.
        if (records->wType == DNS_TYPE_PTR) std::free(records->Data.PTR.pNameHost);
        if (records->wType == DNS_TYPE_SRV) std::free(records->Data.SRV.pNameTarget);
        std::free(records);
        records = next;
    }
}

// Two instances give six records in one chain: PTR, SRV, TXT, then the same for the second. An
// empty list gives null.
DNS_RECORDW* browseAnswer(const std::vector<Answer>& list) {
    DNS_RECORDW* head = nullptr;
    DNS_RECORDW* tail = nullptr;
    for (const Answer& answer : list) {
        const std::wstring name = instanceName(answer);
        if (DNS_RECORDW* ptr = newRecord(DNS_TYPE_PTR, kServiceType, tail, head))
            ptr->Data.PTR.pNameHost = copyText(name);
        if (DNS_RECORDW* srv = newRecord(DNS_TYPE_SRV, name, tail, head)) {
            srv->Data.SRV.pNameTarget = copyText(L"lumox-phone.local");
            srv->Data.SRV.wPort = answer.port;
        }
        newRecord(DNS_TYPE_TEXT, name, tail, head);
    }
    return head;
}

// One browse or resolve in progress: its thread answers, then waits for
// the cancel (a browse) or ends (a resolve).
struct Query {
    // Tells which of the two callbacks is set, and which cancel function may end the query.
    bool browse = false;
    std::wstring name;
    PDNS_SERVICE_BROWSE_CALLBACK browseCallback = nullptr;
    PDNS_SERVICE_RESOLVE_COMPLETE resolveCallback = nullptr;
    void* context = nullptr;
    HANDLE cancelled = nullptr;
    HANDLE thread = nullptr;
};

CRITICAL_SECTION queryLock;
// Queries that can still be cancelled, guarded by queryLock. A resolve that has finished stays
// here until its cancel releases it.
std::vector<Query*> queries;

// Compares addresses without following the pointer, so a handle already freed can be tested. The
// caller holds queryLock.
bool isQuery(Query* query) {
    for (Query* q : queries)
        if (q == query) return true;
    return false;
}

DNS_SERVICE_INSTANCE* resolveAnswer(const std::wstring& name) {
    for (const Answer& answer : answers()) {
        // DNS names ignore case, so the match does too; the instance returned carries the spelling
        // that was asked for.
        if (_wcsicmp(instanceName(answer).c_str(), name.c_str()) != 0) continue;
        auto* instance = static_cast<DNS_SERVICE_INSTANCE*>(std::calloc(1, sizeof(DNS_SERVICE_INSTANCE)));
        if (!instance) return nullptr;
        instance->pszInstanceName = copyText(name);
        instance->pszHostName = copyText(L"lumox-phone.local");
        instance->ip4Address = static_cast<IP4_ADDRESS*>(std::calloc(1, sizeof(IP4_ADDRESS)));
        if (instance->ip4Address) *instance->ip4Address = answer.address;
        instance->wPort = answer.port;
        return instance;
    }
    return nullptr;
}

// A browse reports its records, stays open until cancelled, then reports ERROR_CANCELLED;
// cancelled early, it makes just that last callback. A resolve makes one callback: an instance, a
// name error or the cancellation.
DWORD WINAPI runQuery(void* argument) {
    auto* query = static_cast<Query*>(argument);
    // The wait is both the delay and the first cancel check: a cancel after 20 ms ends it with
    // WAIT_OBJECT_0, while a timeout at 50 ms leads to the answer.
    const bool cancelledEarly = WaitForSingleObject(query->cancelled, kAnswerDelayMs) == WAIT_OBJECT_0;
    if (query->browse) {
        if (!cancelledEarly) {
            const std::vector<Answer> list = answers();
            DNS_RECORDW* records = browseAnswer(list);
            logLine("browse-answer records=%u", unsigned(3 * list.size()));
            // The records pass to the callback's owner, who returns them through DnsFree; nothing
            // here keeps a pointer to them.
            query->browseCallback(ERROR_SUCCESS, query->context, reinterpret_cast<PDNS_RECORD>(records));
            WaitForSingleObject(query->cancelled, INFINITE);
        }
        query->browseCallback(ERROR_CANCELLED, query->context, nullptr);
        logLine("browse-cancelled");
    } else if (cancelledEarly) {
        query->resolveCallback(ERROR_CANCELLED, query->context, nullptr);
        logLine("resolve-cancelled");
    } else {
        DNS_SERVICE_INSTANCE* instance = resolveAnswer(query->name);
        logLine("resolve-answer name=%s found=%d", narrow(query->name.c_str()).c_str(), instance ? 1 : 0);
        query->resolveCallback(instance ? ERROR_SUCCESS : DWORD(DNS_ERROR_RCODE_NAME_ERROR), query->context,
                               instance);
    }
    return 0;
}

// The bounded length check stops after 256 characters even if no terminator is found. Null and
// empty names fail as well.
bool validName(PCWSTR name) { return name && wcsnlen(name, kMaxNameLength) < kMaxNameLength && name[0]; }

// Takes over the query: on failure it is deleted here, on success it lives until cancelQuery
// deletes it.
DNS_STATUS start(Query* query, PDNS_SERVICE_CANCEL cancel) {
    query->cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!query->cancelled) {
        delete query;
        return ERROR_OUTOFMEMORY;
    }
    EnterCriticalSection(&queryLock);
    // Suspended, so that no callback can run before the thread handle, the list entry and the
    // caller's cancel handle are all in place.
    query->thread = CreateThread(nullptr, 0, &runQuery, query, CREATE_SUSPENDED, nullptr);
    if (!query->thread) {
        LeaveCriticalSection(&queryLock);
        CloseHandle(query->cancelled);
        delete query;
        return ERROR_OUTOFMEMORY;
    }
    queries.push_back(query);
    cancel->reserved = query;
    LeaveCriticalSection(&queryLock);
    ResumeThread(query->thread);
    return kRequestPending;
}

// The cancel returns once the query's thread has made its last callback, so
// nothing of this DLL runs after the caller let go of the query.
DNS_STATUS cancelQuery(PDNS_SERVICE_CANCEL cancel, bool browse) {
    if (!cancel) return ERROR_INVALID_PARAMETER;
    EnterCriticalSection(&queryLock);
    auto* query = static_cast<Query*>(cancel->reserved);
    // The order matters: the browse flag is read only once the list has shown that the pointer is
    // a live query.
    if (!query || !isQuery(query) || query->browse != browse) {
        LeaveCriticalSection(&queryLock);
        logLine("refused %s-cancel unknown", browse ? "browse" : "resolve");
        return ERROR_INVALID_PARAMETER;
    }
    for (auto it = queries.begin(); it != queries.end(); ++it)
        if (*it == query) {
            // Unlisting under the lock gives the query to this caller alone; a second cancel with
            // the same handle is refused.
            queries.erase(it);
            break;
        }
    // Released before the wait below, since a callback still running may start another query and
    // needs this lock.
    LeaveCriticalSection(&queryLock);
    cancel->reserved = nullptr;
    SetEvent(query->cancelled);
    // The thread reads the query until it ends, so the handles and the query can go only after
    // this. A cancel made from the query's own callback would wait for itself.
    WaitForSingleObject(query->thread, INFINITE);
    CloseHandle(query->thread);
    CloseHandle(query->cancelled);
    delete query;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Both locks must exist before an exported function runs, as even a refused call writes to the
    // log.
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&logLock);
        InitializeCriticalSection(&queryLock);
    }
    return TRUE;
}

__declspec(dllexport) DNS_STATUS WINAPI
    DnsServiceBrowse(PDNS_SERVICE_BROWSE_REQUEST request, PDNS_SERVICE_CANCEL cancel) {
    // A refused request returns before anything is allocated, and its callback is not called.
    if (!request || !cancel || request->Version != DNS_QUERY_REQUEST_VERSION1 || !request->pBrowseCallback ||
        !validName(request->QueryName)) {
        logLine("refused browse");
        return ERROR_INVALID_PARAMETER;
    }
    logLine("browse name=%s", narrow(request->QueryName).c_str());
    auto* query = new Query;
    query->browse = true;
    query->name = request->QueryName;
    query->browseCallback = request->pBrowseCallback;
    query->context = request->pQueryContext;
    return start(query, cancel);
}

__declspec(dllexport) DNS_STATUS WINAPI DnsServiceBrowseCancel(PDNS_SERVICE_CANCEL cancel) {
    logLine("browse-cancel");
    return cancelQuery(cancel, true);
}

__declspec(dllexport) DNS_STATUS WINAPI
    DnsServiceResolve(PDNS_SERVICE_RESOLVE_REQUEST request, PDNS_SERVICE_CANCEL cancel) {
    if (!request || !cancel || request->Version != DNS_QUERY_REQUEST_VERSION1 ||
        !request->pResolveCompletionCallback || !validName(request->QueryName)) {
        logLine("refused resolve");
        return ERROR_INVALID_PARAMETER;
    }
    logLine("resolve name=%s", narrow(request->QueryName).c_str());
    auto* query = new Query;
    // Copied, because the thread reads the name after the delay, when this call has already
    // returned.
    query->name = request->QueryName;
    query->resolveCallback = request->pResolveCompletionCallback;
    query->context = request->pQueryContext;
    return start(query, cancel);
}

__declspec(dllexport) DNS_STATUS WINAPI DnsServiceResolveCancel(PDNS_SERVICE_CANCEL cancel) {
    logLine("resolve-cancel");
    // For a resolve that has already answered, the wait returns at once and the call just frees
    // the query and its handles.
    return cancelQuery(cancel, false);
}

__declspec(dllexport) VOID WINAPI DnsServiceFreeInstance(PDNS_SERVICE_INSTANCE instance) {
    if (!instance) return;
    logLine("free-instance");
    std::free(instance->pszInstanceName);
    std::free(instance->pszHostName);
    std::free(instance->ip4Address);
    // Still null from calloc in resolveAnswer, which free accepts.
    std::free(instance->ip6Address);
    std::free(instance);
}

__declspec(dllexport) VOID WINAPI DnsFree(PVOID data, DNS_FREE_TYPE type) {
    if (!data) return;
    // Only record lists are handed out by this DLL, so data of another type is logged and left
    // alone.
    if (type != DnsFreeRecordList) {
        logLine("refused free type=%d", int(type));
        return;
    }
    logLine("free-records");
    freeRecordList(static_cast<DNS_RECORDW*>(data));
}

// Wine's iphlpapi.dll imports this one for the adapters' DNS servers: this
// prefix has none.
__declspec(dllexport) DNS_STATUS WINAPI DnsQueryConfig(DNS_CONFIG_TYPE, DWORD, PWSTR, PVOID, PVOID, PDWORD length) {
    if (length) *length = 0;
    return DNS_ERROR_NO_DNS_SERVERS;
}

}  // extern "C"
