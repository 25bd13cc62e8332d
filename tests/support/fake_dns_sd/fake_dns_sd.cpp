// A stand-in for the Bonjour client library (the six entry points the layer
// loads by name), for the Bonjour back end's tests. The test drives it
// through the fakeDnsSd* functions: it queues replies on the live references
// (each reference's descriptor is readable while it has replies queued),
// counts the references still allocated and waits until every queued reply
// has been delivered.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The values are part of the test interface: fakeDnsSdLiveRefs() takes its kind as a plain int and
// compares it with these.
enum Kind { kBrowse = 0, kResolve = 1, kAddress = 2 };
constexpr std::int32_t kNoError = 0;
constexpr std::int32_t kBadParam = -65540;

using BrowseReply = void (*)(void*, std::uint32_t, std::uint32_t, std::int32_t, const char*, const char*,
                             const char*, void*);
using ResolveReply = void (*)(void*, std::uint32_t, std::uint32_t, std::int32_t, const char*, const char*,
                              std::uint16_t, std::uint16_t, const unsigned char*, void*);
using AddressReply = void (*)(void*, std::uint32_t, std::uint32_t, std::int32_t, const char*, const void*,
                              std::uint32_t, void*);

struct Ref {
    Kind kind;
    std::string name;  // service name (resolve) or host name (address lookup)
    // Held without its type because the signature differs by kind. Each reply lambda casts it
    // back, and queue() filters by kind, so the cast matches the type the reference was started
    // with.
    void* callback = nullptr;
    void* context = nullptr;
    // A non-blocking pipe: the client polls the read end, fds[0], and queue() writes one byte to
    // fds[1] for each reply.
    int fds[2] = {-1, -1};
    std::deque<std::function<void(Ref*)>> replies;
};

// Shared by the client's threads and the test's. The mutex guards every other member and also the
// replies of each live reference.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Ref*> live;
    std::map<std::string, int> resolvesStarted;  // by service name
    // Includes a reply whose callback is still running; fakeDnsSdWaitDelivered() waits for 0.
    int undelivered = 0;
    std::int32_t addressStartError = kNoError;
};

State& state() {
    static State s;
    return s;
}

// Lists the reference before the start call returns, so a reply can be queued on it from then on.
// A resolve is also counted by name, and that count outlives the reference. Null when no pipe can
// be made.
Ref* newRef(Kind kind, const char* name, void* callback, void* context) {
    auto* ref = new Ref{kind, name ? name : "", callback, context, {-1, -1}, {}};
    if (pipe2(ref->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete ref;
        return nullptr;
    }
    std::lock_guard lock(state().mutex);
    state().live.push_back(ref);
    if (kind == kResolve) ++state().resolvesStarted[ref->name];
    return ref;
}

// Queues a reply on every live reference of this kind whose name matches
// (every one when name is null); the count queued.
int queue(Kind kind, const char* name, std::function<void(Ref*)> reply) {
    std::lock_guard lock(state().mutex);
    int queued = 0;
    for (Ref* ref : state().live) {
        if (ref->kind != kind || (name && ref->name != name)) continue;
        ref->replies.push_back(reply);
        ++state().undelivered;
        const char byte = 1;
        // One byte per reply keeps the descriptor readable just as long as replies remain: with
        // three queued and one processed, two bytes are left.
        if (write(ref->fds[1], &byte, 1) != 1) return -1;
        ++queued;
    }
    return queued;
}

}  // namespace

extern "C" {

int DNSServiceRefSockFD(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    return ref ? ref->fds[0] : -1;
}

// Delivers at most one reply per call, on the calling thread; with nothing queued it returns
// kNoError at once instead of blocking.
std::int32_t DNSServiceProcessResult(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    if (!ref) return kBadParam;
    std::function<void(Ref*)> reply;
    {
        std::lock_guard lock(state().mutex);
        char byte;
        if (ref->replies.empty() || read(ref->fds[0], &byte, 1) != 1) return kNoError;
        reply = std::move(ref->replies.front());
        ref->replies.pop_front();
    }
    // Called without the lock because the callback may deallocate this very reference or start
    // another, and both take the mutex. The reference may be gone afterwards, so nothing below
    // touches it.
    reply(ref);
    std::lock_guard lock(state().mutex);
    // Counted only after the callback has returned, so a finished wait means its effects are in
    // place. If the first of 3 replies on a reference deallocates it, that subtracts the 2 still
    // queued and this line takes 1 to 0.
    --state().undelivered;
    state().changed.notify_all();
    return kNoError;
}

void DNSServiceRefDeallocate(void* handle) {
    auto* ref = static_cast<Ref*>(handle);
    if (!ref) return;
    {
        std::lock_guard lock(state().mutex);
        auto& live = state().live;
        for (auto it = live.begin(); it != live.end(); ++it)
            if (*it == ref) {
                // Once off the list, the reference is out of reach for queue(), so it can be
                // closed and deleted outside the lock.
                live.erase(it);
                break;
            }
        // Replies never delivered count as done: nobody will ask for them.
        state().undelivered -= int(ref->replies.size());
        // Dropping replies can be what brings the count to 0, so waiters must be woken here too.
        state().changed.notify_all();
    }
    close(ref->fds[0]);
    close(ref->fds[1]);
    delete ref;
}

std::int32_t DNSServiceBrowse(void** handle, std::uint32_t, std::uint32_t, const char*, const char*,
                              BrowseReply callback, void* context) {
    Ref* ref = newRef(kBrowse, nullptr, reinterpret_cast<void*>(callback), context);
    if (!ref) return kBadParam;
    *handle = ref;
    return kNoError;
}

std::int32_t DNSServiceResolve(void** handle, std::uint32_t, std::uint32_t, const char* name, const char*,
                               const char*, ResolveReply callback, void* context) {
    Ref* ref = newRef(kResolve, name, reinterpret_cast<void*>(callback), context);
    if (!ref) return kBadParam;
    *handle = ref;
    return kNoError;
}

std::int32_t DNSServiceGetAddrInfo(void** handle, std::uint32_t, std::uint32_t, std::uint32_t, const char* hostname,
                                   AddressReply callback, void* context) {
    {
        // Locked in a scope of its own: newRef() takes the same non-recursive mutex and would
        // deadlock. While an error is set, no reference is made and the handle stays untouched.
        std::lock_guard lock(state().mutex);
        if (state().addressStartError != kNoError) return state().addressStartError;
    }
    Ref* ref = newRef(kAddress, hostname, reinterpret_cast<void*>(callback), context);
    if (!ref) return kBadParam;
    *handle = ref;
    return kNoError;
}

// ---- the test's side ------------------------------------------------------

int fakeDnsSdLiveRefs(int kind) {
    std::lock_guard lock(state().mutex);
    int count = 0;
    for (Ref* ref : state().live) count += ref->kind == kind ? 1 : 0;
    return count;
}

// Resolves started for a service name so far.
int fakeDnsSdResolvesStarted(const char* serviceName) {
    std::lock_guard lock(state().mutex);
    const auto found = state().resolvesStarted.find(serviceName);
    return found == state().resolvesStarted.end() ? 0 : found->second;
}

// The name is copied into the reply because delivery comes later, when the caller's string may be
// gone. A browse has no name to match, so every live browse gets the reply; the result is 0 when
// there is none.
int fakeDnsSdBrowseReply(std::uint32_t flags, const char* serviceName) {
    const std::string name = serviceName;
    return queue(kBrowse, nullptr, [flags, name](Ref* ref) {
        reinterpret_cast<BrowseReply>(ref->callback)(ref, flags, 1, kNoError, name.c_str(), "_lumoxwebcam._tcp.",
                                                     "local.", ref->context);
    });
}

// Null for fullName or host is remembered apart from empty, so the callback gets null back. The
// port is passed on unchanged: for 4699 (0x125B) a little-endian caller gives htons(4699), which
// is 0x5B12.
int fakeDnsSdResolveReply(const char* serviceName, std::int32_t error, const char* fullName, const char* host,
                          std::uint16_t portNetworkOrder) {
    const std::string full = fullName ? fullName : "", target = host ? host : "";
    const bool hasFull = fullName != nullptr, hasHost = host != nullptr;
    return queue(kResolve, serviceName, [=](Ref* ref) {
        reinterpret_cast<ResolveReply>(ref->callback)(ref, 0, 1, error, hasFull ? full.c_str() : nullptr,
                                                      hasHost ? target.c_str() : nullptr, portNetworkOrder, 0,
                                                      nullptr, ref->context);
    });
}

// `address` is a native sockaddr of `length` bytes.
int fakeDnsSdAddressReply(const char* host, std::int32_t error, const void* address, std::size_t length) {
    const std::string name = host;
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(address),
                                     static_cast<const unsigned char*>(address) + length);
    return queue(kAddress, host, [=](Ref* ref) {
        // The callback gets no length, so it has to tell the address size from the family in the
        // sockaddr itself.
        reinterpret_cast<AddressReply>(ref->callback)(ref, 0x2, 1, error, name.c_str(), bytes.data(), 120,
                                                      ref->context);
    });
}

// Applies to each later address lookup until set back to 0; lookups already started keep running.
void fakeDnsSdSetAddressStartError(std::int32_t error) {
    std::lock_guard lock(state().mutex);
    state().addressStartError = error;
}

// True once every queued reply was delivered (or dropped with its reference).
bool fakeDnsSdWaitDelivered(int timeoutMs) {
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [] { return state().undelivered == 0; });
}

}  // extern "C"
