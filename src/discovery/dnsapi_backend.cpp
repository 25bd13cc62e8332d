#include "discovery/dnsapi_backend.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "common/process_clock.h"
#include "common/socket_address.h"
#include "discovery/network_discovery.h"
#include "discovery/phone_id_from_name.h"
#include "engine/failure_record.h"

namespace lumox {

namespace dnsapi = platform::dnsapi;

namespace {

constexpr char16_t kQueryName[] = u"_lumoxwebcam._tcp.local";
constexpr std::int32_t kKind = 7;

// One system resolve in progress. The cancel record comes first: the system
// is handed the record itself as its cancel record.
struct PendingResolve {
    dnsapi::Cancel cancel;
    DnsapiBrowseContext* context = nullptr;
};

// Process-wide: the records outlive any one browse, and a completion can
// arrive after the thread that started it has ended.
std::mutex pendingMutex;
std::list<PendingResolve*> pendingResolves;
// Completions that found their owner and are still reporting to it; thread
// end waits for them so the owner is never left while one runs.
std::atomic<int> reportsInFlight{0};
// The table whose resolves are pending: a completion frees its instance
// through it even when its record is gone.
std::atomic<const dnsapi::FunctionTable*> activeTable{nullptr};

enum VersionClass { kUndecided, kRebrowse, kNoRebrowse };
std::atomic<int> versionClass{kUndecided};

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
        RecordFailure("mc", 564);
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
    cancel_ = dnsapi::Cancel{};
    table_.browse(&request_, &cancel_);
    browseStart_ = ProcessClock::now();
}

bool DnsapiBackend::versionWantsRebrowse(const dnsapi::FunctionTable& table) {
    int decided = versionClass.load();
    if (decided == kUndecided) {
        std::uint32_t major = 0, build = 0;
        const bool known = table.osVersion && table.osVersion(&major, &build);
        decided = versionNeedsRebrowse(known, major, build) ? kRebrowse : kNoRebrowse;
        versionClass.store(decided);
    }
    return decided == kRebrowse;
}

bool DnsapiBackend::versionNeedsRebrowse(bool known, std::uint32_t major, std::uint32_t build) {
    return known && major == 10 && build < kRebrowseBuildLimit;
}

void DnsapiBackend::rebrowseIfDue() {
    if (!versionWantsRebrowse(table_)) return;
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
    for (int i = 0; i < 20; ++i) {
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            if (pendingResolves.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (PendingResolve* p : pendingResolves) delete p;
        pendingResolves.clear();
    }
    // A completion that took its owner before the records went is allowed to
    // finish its report (a sink call: short).
    for (int i = 0; i < 200 && reportsInFlight.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void DnsapiBackend::BrowseCallback(std::uint32_t status, void* queryContext, dnsapi::Record* records) {
    if (status != 0 && status != dnsapi::kErrorCancelled) RecordFailure("mc", 682);
    const dnsapi::FunctionTable* table = activeTable.load();
    if (!table) return;
    // Walked with a bound, so a looping list cannot hold the thread forever.
    std::size_t walked = 0;
    for (dnsapi::Record* r = records; r && walked < 100000; r = r->next, ++walked) {
        // The owner name must hold a 32-character label followed by a dot.
        if (boundedLength(r->name, 33) < 33 || r->name[32] != u'.') continue;
        auto* pending = new PendingResolve;
        pending->context = static_cast<DnsapiBrowseContext*>(queryContext);
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            pendingResolves.push_back(pending);
        }
        dnsapi::ResolveRequest request;
        request.version = dnsapi::kQueryRequestVersion1;
        request.interfaceIndex = 0;
        request.queryName = r->name;
        request.callback = &ResolveCallback;
        request.queryContext = pending;
        // The record stays listed after a failed start; thread end frees it.
        if (table->resolve(&request, &pending->cancel) != dnsapi::kRequestPending)
            RecordFailure("mc.gle" + std::to_string(table->lastError ? table->lastError() : 0), 700);
    }
    if (records && table->freeRecordList) table->freeRecordList(records);
}

void DnsapiBackend::ResolveCallback(std::uint32_t status, void* queryContext, dnsapi::Instance* instance) {
    NetworkDiscovery* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (auto it = pendingResolves.begin(); it != pendingResolves.end(); ++it) {
            if (*it != queryContext) continue;
            PendingResolve* pending = *it;
            if (pending->context) owner = pending->context->owner;
            pendingResolves.erase(it);
            delete pending;
            if (owner) reportsInFlight.fetch_add(1);
            break;
        }
    }
    if (status == 0 && owner && instance) handleInstance(*owner, *instance);
    if (owner) reportsInFlight.fetch_sub(1);
    const dnsapi::FunctionTable* table = activeTable.load();
    if (instance && table && table->freeInstance) table->freeInstance(instance);
}

std::size_t DnsapiBackend::pendingResolveCount() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return pendingResolves.size();
}

void DnsapiBackend::forgetVersionClassForTesting() { versionClass.store(kUndecided); }

}  // namespace lumox
