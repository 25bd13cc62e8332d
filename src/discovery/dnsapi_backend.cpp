#include "discovery/dnsapi_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_clock.h"
#include "common/mutex.h"
#include "common/socket_address.h"
#include "discovery/network_discovery.h"
#include "discovery/phone_id_from_name.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"

namespace lumox {

namespace dnsapi = platform::dnsapi;

namespace {

constexpr char16_t kQueryName[] = u"_lumoxwebcam._tcp.local";
constexpr std::int32_t kKind = 7;
constexpr std::size_t kMaxRecordsWalked = 100000;

// One system resolve in progress. The cancel record comes first: the system
// is handed the record itself as its cancel record. A record is freed only
// once the system can no longer use it: by its completion, or at once when
// its start fails. A record left when its owner stopped waiting stays listed
// without an owner until its completion comes, so a late completion never
// finds freed memory, nor a newer record at the same address.
struct PendingResolve {
    dnsapi::Cancel cancel;
    DnsapiBrowseContext* context = nullptr;  // null once the owner stopped
    bool cancelling = false;                 // end() is cancelling it outside the lock
    bool completed = false;                  // completed while cancelling: end() frees it
};

// Process-wide: the records outlive any one browse, and a completion can
// arrive after the thread that started it has ended. Never destroyed, since a
// system thread may still complete a resolve while the process exits.
struct ResolveState {
    Mutex mutex;
    std::condition_variable changed;
    std::list<PendingResolve*> pending GUARDED_BY(mutex);
    // Browse contexts whose back end runs; a browse answer for any other
    // starts no resolve (it came after its browse was cancelled).
    std::vector<const DnsapiBrowseContext*> live GUARDED_BY(mutex);
    // Browse answers being walked, and completions reporting to their owner:
    // end() waits for both, so the owner is never left while one runs.
    int browsesInFlight GUARDED_BY(mutex) = 0;
    int reportsInFlight GUARDED_BY(mutex) = 0;

    bool isLive(const DnsapiBrowseContext* context) const REQUIRES(mutex) {
        return std::find(live.begin(), live.end(), context) != live.end();
    }
    bool hasPending(const DnsapiBrowseContext* context) const REQUIRES(mutex) {
        return std::any_of(pending.begin(), pending.end(),
                           [&](const PendingResolve* p) { return p->context == context; });
    }
};

ResolveState& resolves() {
    static auto* state = new ResolveState;
    return *state;
}

// How long end() waits for the completions of the resolves it cancelled.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// The table whose resolves are pending: a completion frees its instance
// through it even when its record is gone.
std::atomic<const dnsapi::FunctionTable*> activeTable{nullptr};

// Characters before the terminating NUL, counting no further than limit.
std::size_t boundedLength(const char16_t* name, std::size_t limit) {
    if (!name) return 0;
    std::size_t n = 0;
    while (n < limit && name[n] != 0) ++n;
    return n;
}

std::uint16_t networkOrder(std::uint16_t port) {
    const std::uint8_t bytes[2] = {std::uint8_t(port >> 8), std::uint8_t(port)};
    std::uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

void handleInstance(NetworkDiscovery& owner, const dnsapi::Instance& instance) {
    if (boundedLength(instance.instanceName, 32) < 32) {
        RecordFailure(failure::kDnsapiShortName);
        return;
    }
    const PhoneId id = phoneIdFromName(instance.instanceName);
    const std::uint16_t port = networkOrder(instance.port);
    if (instance.ip4Address) {
        const std::uint8_t* a = instance.ip4Address;
        const SocketAddress address = SocketAddress::ipv4(a[0], a[1], a[2], a[3], instance.port);
        owner.report(id, kKind, "", address.native(), port);
    }
    if (instance.ip6Address) {
        SocketAddress address;
        if (SocketAddress::parse("::", instance.port, address)) {
            std::memcpy(address.bytes.data() + 8, instance.ip6Address, 16);  // sin6_addr; flow and scope 0
            owner.report(id, kKind, "", address.native(), port);
        }
    }
}

}  // namespace

DnsapiBackend::DnsapiBackend(NetworkDiscovery& owner, const dnsapi::FunctionTable& table)
    : owner_(owner), table_(table) {
    request_.version = dnsapi::kQueryRequestVersion1;
    request_.interfaceIndex = 0;
    request_.queryName = kQueryName;
    request_.callback = &BrowseCallback;
    request_.queryContext = &owner.browseContext_;
}

bool DnsapiBackend::available(const dnsapi::FunctionTable& table) {
    return table.freeRecordList && table.browse && table.browseCancel && table.resolve && table.resolveCancel;
}

void DnsapiBackend::start() {
    activeTable.store(&table_);
    {
        MutexLock lock(resolves().mutex);
        if (!resolves().isLive(&owner_.browseContext_)) resolves().live.push_back(&owner_.browseContext_);
    }
    cancel_ = dnsapi::Cancel{};
    table_.browse(&request_, &cancel_);
    browseStart_ = ProcessClock::now();
}

bool DnsapiBackend::versionWantsRebrowse() {
    VersionClass decided = versionClass_.load();
    if (decided == VersionClass::kUndecided) {
        std::uint32_t major = 0, build = 0;
        const bool known = table_.osVersion && table_.osVersion(&major, &build);
        decided = versionNeedsRebrowse(known, major, build) ? VersionClass::kRebrowse : VersionClass::kNoRebrowse;
        versionClass_.store(decided);
    }
    return decided == VersionClass::kRebrowse;
}

bool DnsapiBackend::versionNeedsRebrowse(bool known, std::uint32_t major, std::uint32_t build) {
    return known && major == 10 && build < kRebrowseBuildLimit;
}

void DnsapiBackend::rebrowseIfDue() {
    if (!versionWantsRebrowse()) return;
    if (owner_.rebrowseBudget_.load() <= 0) return;
    if (ProcessClock::now() - browseStart_ <= kRebrowseInterval) return;
    owner_.rebrowseBudget_.fetch_sub(1);
    if (cancel_.reserved) table_.browseCancel(&cancel_);
    cancel_ = dnsapi::Cancel{};
    table_.browse(&request_, &cancel_);
    browseStart_ = ProcessClock::now();
}

void DnsapiBackend::end() {
    table_.browseCancel(&cancel_);
    ResolveState& state = resolves();
    const DnsapiBrowseContext* context = &owner_.browseContext_;
    std::vector<PendingResolve*> toCancel;
    {
        MutexLock lock(state.mutex);
        state.live.erase(std::remove(state.live.begin(), state.live.end(), context), state.live.end());
        // A browse answer still being walked may be starting a resolve whose
        // cancel record is not filled in yet; it is short, so it is waited for.
        state.changed.wait(lock.native(), [&]() REQUIRES(state.mutex) { return state.browsesInFlight == 0; });
        for (PendingResolve* p : state.pending) {
            if (p->context != context || p->cancelling) continue;
            p->cancelling = true;
            toCancel.push_back(p);
        }
    }
    // Outside the lock: the system may complete a cancelled resolve on this
    // very thread. The records stay allocated while they are used here.
    for (PendingResolve* p : toCancel) table_.resolveCancel(&p->cancel);
    MutexLock lock(state.mutex);
    for (PendingResolve* p : toCancel) {
        p->cancelling = false;
        if (p->completed) delete p;
    }
    state.changed.wait_for(lock.native(), kDrainLimit,
                           [&]() REQUIRES(state.mutex) { return !state.hasPending(context); });
    // Resolves that did not complete in time are left to their completion,
    // which then reports to nobody and frees the record.
    for (PendingResolve* p : state.pending)
        if (p->context == context) p->context = nullptr;
    // A completion that took its owner before this is allowed to finish its
    // report (a sink call: short); none can start one any more.
    state.changed.wait(lock.native(), [&]() REQUIRES(state.mutex) { return state.reportsInFlight == 0; });
}

void DnsapiBackend::BrowseCallback(std::uint32_t status, void* queryContext, dnsapi::Record* records) noexcept {
    if (status != 0 && status != dnsapi::kErrorCancelled) recordQuietly(failure::kDnsapiBrowseStatus);
    const dnsapi::FunctionTable* table = activeTable.load();
    if (!table) return;
    ResolveState& state = resolves();
    auto* context = static_cast<DnsapiBrowseContext*>(queryContext);
    bool live;
    {
        MutexLock lock(state.mutex);
        live = state.isLive(context);
        if (live) ++state.browsesInFlight;
    }
    // Walked with a bound, so a looping list cannot hold the thread forever.
    // Runs on the system's thread, where nothing may be thrown: a walk that
    // cannot get memory is recorded and ends there.
    runRecordingFailure(failure::kDnsCompletionThrew,
                        [&] { startResolves(*table, context, live ? records : nullptr); });
    if (live) {
        MutexLock lock(state.mutex);
        --state.browsesInFlight;
        state.changed.notify_all();
    }
    if (records && table->freeRecordList) table->freeRecordList(records);
}

void DnsapiBackend::startResolves(const dnsapi::FunctionTable& table, DnsapiBrowseContext* context,
                                  dnsapi::Record* records) {
    ResolveState& state = resolves();
    std::size_t walked = 0;
    for (dnsapi::Record* r = records; r && walked < kMaxRecordsWalked; r = r->next, ++walked) {
        // The owner name must hold a 32-character label followed by a dot.
        if (boundedLength(r->name, 33) < 33 || r->name[32] != u'.') continue;
        auto owned = std::make_unique<PendingResolve>();
        owned->context = context;
        PendingResolve* pending = owned.get();
        {
            MutexLock lock(state.mutex);
            state.pending.push_back(pending);
        }
        owned.release();
        dnsapi::ResolveRequest request;
        request.version = dnsapi::kQueryRequestVersion1;
        request.interfaceIndex = 0;
        request.queryName = r->name;
        request.callback = &ResolveCallback;
        request.queryContext = pending;
        if (table.resolve(&request, &pending->cancel) != dnsapi::kRequestPending) {
            const auto error = table.lastError ? table.lastError() : 0;
            {
                // No completion follows a resolve that did not start.
                MutexLock lock(state.mutex);
                state.pending.remove(pending);
                delete pending;
            }
            RecordFailure(failure::kDnsapiResolve.tag + std::to_string(error), failure::kDnsapiResolve.number);
        }
    }
}

void DnsapiBackend::ResolveCallback(std::uint32_t status, void* queryContext, dnsapi::Instance* instance) noexcept {
    ResolveState& state = resolves();
    NetworkDiscovery* owner = nullptr;
    {
        MutexLock lock(state.mutex);
        const auto it = std::find(state.pending.begin(), state.pending.end(), queryContext);
        if (it != state.pending.end()) {
            PendingResolve* pending = *it;
            if (pending->context) owner = pending->context->owner;
            state.pending.erase(it);
            if (pending->cancelling)
                pending->completed = true;
            else
                delete pending;
            if (owner) ++state.reportsInFlight;
            state.changed.notify_all();
        }
    }
    if (status == 0 && owner && instance)
        runRecordingFailure(failure::kDnsCompletionThrew, [&] { handleInstance(*owner, *instance); });
    if (owner) {
        MutexLock lock(state.mutex);
        --state.reportsInFlight;
        state.changed.notify_all();
    }
    const dnsapi::FunctionTable* table = activeTable.load();
    if (instance && table && table->freeInstance) table->freeInstance(instance);
}

std::size_t DnsapiBackend::pendingResolveCount() {
    MutexLock lock(resolves().mutex);
    return std::size_t(std::count_if(resolves().pending.begin(), resolves().pending.end(),
                                     [](const PendingResolve* p) { return p->context != nullptr; }));
}

}  // namespace lumox
