// A test-only Bonjour client library, dnssd.dll, which a test puts in its
// own prefix's system32. It answers from LUMOX_FAKE_DNSSD_DIR (a Windows
// path): answers.txt, one service instance a line, "LABEL IPV4 PORT". A
// browse of "_lumoxwebcam._tcp" announces every instance (name LABEL), a
// resolve of one gives host "LABEL.local." and its port, an address lookup
// of that host its IPv4 address.
//
// As the library does: each reference owns a socket that becomes readable
// when a reply waits (here a loopback datagram per reply, sent by a thread
// of the library's own after a short delay), and DNSServiceProcessResult
// reads one and runs its callback on the caller's thread. Every call goes
// into calls.log in the same directory; a call the library would refuse
// (a null argument, a reference unknown or already deallocated) is refused
// and logged as "refused". A file "fail-browse" in the directory makes
// every browse fail as when the Bonjour service is not running.
#include <winsock2.h>
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Error = std::int32_t;
constexpr Error kNoError = 0;
constexpr Error kBadParam = -65540;           // kDNSServiceErr_BadParam
constexpr Error kBadReference = -65541;       // kDNSServiceErr_BadReference
constexpr Error kNoSuchName = -65538;         // kDNSServiceErr_NoSuchName
constexpr Error kServiceNotRunning = -65563;  // kDNSServiceErr_ServiceNotRunning
constexpr std::uint32_t kFlagsAdd = 0x2;
constexpr std::uint32_t kInterfaceIndex = 1;
constexpr DWORD kAnswerDelayMs = 50;
constexpr std::size_t kMaxInstances = 16;
constexpr char kServiceType[] = "_lumoxwebcam._tcp.";

using BrowseReply = void(__stdcall*)(void*, std::uint32_t, std::uint32_t, Error, const char*, const char*,
                                     const char*, void*);
using ResolveReply = void(__stdcall*)(void*, std::uint32_t, std::uint32_t, Error, const char*, const char*,
                                      std::uint16_t, std::uint16_t, const unsigned char*, void*);
using AddressReply = void(__stdcall*)(void*, std::uint32_t, std::uint32_t, Error, const char*, const void*,
                                      std::uint32_t, void*);

struct Answer {
    std::string label;
    in_addr address{};
    std::uint16_t port = 0;
};

// One queued reply: what its callback is handed.
struct Reply {
    Error error = kNoError;
    std::string name;
    Answer answer;
};

struct Ref {
    enum class Kind { kBrowse, kResolve, kAddress } kind;
    void* callback = nullptr;
    void* context = nullptr;
    SOCKET socket = INVALID_SOCKET;  // readable while a reply waits
    std::deque<Reply> replies;
    HANDLE thread = nullptr;
};

CRITICAL_SECTION lock;
std::vector<Ref*> refs;

std::string directory() {
    char buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("LUMOX_FAKE_DNSSD_DIR", buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return buffer;
}

void logLine(const char* format, ...) {
    const std::string dir = directory();
    if (dir.empty()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    EnterCriticalSection(&lock);
    if (FILE* f = std::fopen((dir + "\\calls.log").c_str(), "ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
    LeaveCriticalSection(&lock);
}

std::vector<Answer> answers() {
    std::vector<Answer> out;
    const std::string dir = directory();
    if (dir.empty()) return out;
    FILE* f = std::fopen((dir + "\\answers.txt").c_str(), "rb");
    if (!f) return out;
    char label[64];
    unsigned a, b, c, d, port;
    while (out.size() < kMaxInstances && std::fscanf(f, "%63s %u.%u.%u.%u %u", label, &a, &b, &c, &d, &port) == 6) {
        if (a > 255 || b > 255 || c > 255 || d > 255 || port == 0 || port > 65535) continue;
        Answer answer;
        answer.label = label;
        answer.address.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
        answer.port = std::uint16_t(port);
        out.push_back(answer);
    }
    std::fclose(f);
    return out;
}

bool known(Ref* ref) {
    for (Ref* r : refs)
        if (r == ref) return true;
    return false;
}

// A loopback datagram socket of the reference's own: a datagram sent to it
// for each reply makes it readable.
SOCKET boundSocket() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// After a short delay, one datagram per queued reply to the reference's
// socket, from a socket of this thread's own.
DWORD WINAPI announce(void* argument) {
    auto* ref = static_cast<Ref*>(argument);
    Sleep(kAnswerDelayMs);
    sockaddr_in target{};
    int length = sizeof target;
    if (getsockname(ref->socket, reinterpret_cast<sockaddr*>(&target), &length) != 0) return 1;
    SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sender == INVALID_SOCKET) return 1;
    EnterCriticalSection(&lock);
    const std::size_t count = ref->replies.size();
    LeaveCriticalSection(&lock);
    for (std::size_t i = 0; i < count; ++i) {
        const char byte = 1;
        sendto(sender, &byte, 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    closesocket(sender);
    return 0;
}

Error start(void** out, Ref::Kind kind, void* callback, void* context, std::deque<Reply> replies) {
    auto* ref = new Ref{kind, callback, context, boundSocket(), std::move(replies), nullptr};
    if (ref->socket == INVALID_SOCKET) {
        delete ref;
        return kBadParam;
    }
    ref->thread = CreateThread(nullptr, 0, &announce, ref, 0, nullptr);
    if (!ref->thread) {
        closesocket(ref->socket);
        delete ref;
        return kBadParam;
    }
    EnterCriticalSection(&lock);
    refs.push_back(ref);
    LeaveCriticalSection(&lock);
    *out = ref;
    return kNoError;
}

std::string fullName(const Answer& answer) { return answer.label + "." + kServiceType + "local."; }
std::string hostName(const Answer& answer) { return answer.label + ".local."; }

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return FALSE;
    }
    return TRUE;
}

__declspec(dllexport) int __stdcall DNSServiceRefSockFD(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    EnterCriticalSection(&lock);
    const bool ok = known(ref);
    LeaveCriticalSection(&lock);
    if (!ok) {
        logLine("refused sockfd unknown");
        return -1;
    }
    return int(ref->socket);
}

__declspec(dllexport) Error __stdcall DNSServiceProcessResult(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    EnterCriticalSection(&lock);
    const bool ok = known(ref);
    LeaveCriticalSection(&lock);
    if (!ok) {
        logLine("refused process unknown");
        return kBadReference;
    }
    // Blocks until a reply's datagram arrives, as the library blocks on its
    // socket.
    char byte;
    if (recv(ref->socket, &byte, 1, 0) != 1) return kBadReference;
    EnterCriticalSection(&lock);
    if (ref->replies.empty()) {
        LeaveCriticalSection(&lock);
        return kNoError;
    }
    Reply reply = ref->replies.front();
    ref->replies.pop_front();
    LeaveCriticalSection(&lock);
    const Answer& a = reply.answer;
    switch (ref->kind) {
    case Ref::Kind::kBrowse:
        logLine("browse-reply name=%s", a.label.c_str());
        reinterpret_cast<BrowseReply>(ref->callback)(ref, kFlagsAdd, kInterfaceIndex, kNoError, a.label.c_str(),
                                                     kServiceType, "local.", ref->context);
        break;
    case Ref::Kind::kResolve:
        logLine("resolve-reply name=%s error=%d", reply.name.c_str(), int(reply.error));
        reinterpret_cast<ResolveReply>(ref->callback)(ref, 0, kInterfaceIndex, reply.error, fullName(a).c_str(),
                                                      hostName(a).c_str(), htons(a.port), 0, nullptr, ref->context);
        break;
    case Ref::Kind::kAddress: {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = a.address;
        logLine("address-reply name=%s error=%d", reply.name.c_str(), int(reply.error));
        reinterpret_cast<AddressReply>(ref->callback)(ref, kFlagsAdd, kInterfaceIndex, reply.error,
                                                      reply.name.c_str(), &address, 120, ref->context);
        break;
    }
    }
    return kNoError;
}

__declspec(dllexport) void __stdcall DNSServiceRefDeallocate(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    EnterCriticalSection(&lock);
    bool ok = false;
    for (auto it = refs.begin(); it != refs.end(); ++it)
        if (*it == ref) {
            refs.erase(it);
            ok = true;
            break;
        }
    LeaveCriticalSection(&lock);
    if (!ok) {
        logLine("refused deallocate unknown");
        return;
    }
    logLine("deallocate");
    WaitForSingleObject(ref->thread, INFINITE);
    CloseHandle(ref->thread);
    closesocket(ref->socket);
    delete ref;
}

__declspec(dllexport) Error __stdcall DNSServiceBrowse(void** out, std::uint32_t, std::uint32_t, const char* regtype,
                                                       const char*, BrowseReply callback, void* context) {
    if (!out || !regtype || !callback) {
        logLine("refused browse");
        return kBadParam;
    }
    if (GetFileAttributesA((directory() + "\\fail-browse").c_str()) != INVALID_FILE_ATTRIBUTES) {
        logLine("browse-failed type=%s", regtype);
        return kServiceNotRunning;
    }
    logLine("browse type=%s", regtype);
    std::deque<Reply> replies;
    if (std::strncmp(regtype, kServiceType, sizeof kServiceType - 2) == 0)
        for (const Answer& a : answers()) replies.push_back(Reply{kNoError, a.label, a});
    return start(out, Ref::Kind::kBrowse, reinterpret_cast<void*>(callback), context, std::move(replies));
}

__declspec(dllexport) Error
    __stdcall DNSServiceResolve(void** out, std::uint32_t, std::uint32_t, const char* name, const char* regtype,
                                const char* domain, ResolveReply callback, void* context) {
    if (!out || !name || !regtype || !domain || !callback) {
        logLine("refused resolve");
        return kBadParam;
    }
    logLine("resolve name=%s", name);
    Reply reply{kNoSuchName, name, Answer{}};
    for (const Answer& a : answers())
        if (a.label == name) reply = Reply{kNoError, name, a};
    return start(out, Ref::Kind::kResolve, reinterpret_cast<void*>(callback), context, {reply});
}

__declspec(dllexport) Error __stdcall DNSServiceGetAddrInfo(void** out, std::uint32_t, std::uint32_t, std::uint32_t,
                                                            const char* host, AddressReply callback, void* context) {
    if (!out || !host || !callback) {
        logLine("refused address");
        return kBadParam;
    }
    logLine("address name=%s", host);
    Reply reply{kNoSuchName, host, Answer{}};
    for (const Answer& a : answers())
        if (hostName(a) == host) reply = Reply{kNoError, host, a};
    return start(out, Ref::Kind::kAddress, reinterpret_cast<void*>(callback), context, {reply});
}

}  // extern "C"
