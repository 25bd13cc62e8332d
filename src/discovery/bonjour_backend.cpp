#include "discovery/bonjour_backend.h"

#include <algorithm>
#include <cstring>

#include "platform/process_clock.h"
#include "discovery/network_discovery.h"
#include "discovery/phone_id_from_name.h"
#include "diagnostics/failure_record.h"

namespace lumox {

namespace dnssd = platform::bonjour;

bool BonjourBackend::start() {
    dnssd::ServiceRef ref = nullptr;
    if (dnssd::browse(&ref, 0, 0, kServiceType, nullptr, &BrowseReply, this) != dnssd::kNoError) return false;
    // The browse reference has no entry in resolves_, so release never removes it and it lasts
    // until end.
    serviceRefs_.push_back(ref);
    return true;
}

void BonjourBackend::poll(const std::atomic<bool>& running) {
    const double now = ProcessClock::now();
    // Overdue references are collected first because fail erases from resolves_, which would
    // invalidate the loop over it.
    std::vector<dnssd::ServiceRef> overdue;
    for (const Resolve& r : resolves_)
        if (now - r.started > timing_.resolveTimeout) overdue.push_back(r.resolveRef);
    for (dnssd::ServiceRef ref : overdue) fail(ref);
    for (std::size_t i = 0; i < waiting_.size() && resolves_.size() < kMaxResolves;) {
        if (waiting_[i].notBefore > now) {
            ++i;
            continue;
        }
        // Copied before the erase destroys the entry. The index then stays put, since the next
        // entry slides into its place.
        const Waiting next = waiting_[i];
        waiting_.erase(waiting_.begin() + std::ptrdiff_t(i));
        startResolve(next.service, next.attempt);
    }
    // Callbacks add and remove references, so the size is read anew each step.
    for (std::size_t i = 0; i < serviceRefs_.size(); ++i) {
        if (!running.load()) return;
        // Copied because a callback may change the list during processResult. An entry that slides
        // into a slot already passed gets its turn in the next poll.
        dnssd::ServiceRef ref = serviceRefs_[i];
        if (dnssd::socketReadable(dnssd::refSockFD(ref), kSelectTimeoutMs)) dnssd::processResult(ref);
    }
}

void BonjourBackend::end() {
    // This list holds the browse, resolve and lookup references alike; resolves_ merely repeats
    // some of them, so freeing from both would free twice.
    for (dnssd::ServiceRef ref : serviceRefs_) dnssd::refDeallocate(ref);
    serviceRefs_.clear();
    resolves_.clear();
    waiting_.clear();
}

// Matches either reference, since ResolveReply knows the resolve's and AddressReply the lookup's.
// The pointer is good only until resolves_ changes.
BonjourBackend::Resolve* BonjourBackend::findResolve(dnssd::ServiceRef ref) {
    for (Resolve& r : resolves_)
        if (r.resolveRef == ref || r.lookupRef == ref) return &r;
    return nullptr;
}

bool BonjourBackend::known(const Service& service) const {
    for (const Resolve& r : resolves_)
        if (r.service == service) return true;
    for (const Waiting& w : waiting_)
        if (w.service == service) return true;
    return false;
}

void BonjourBackend::startResolve(const Service& service, int attempt) {
    dnssd::ServiceRef resolveRef = nullptr;
    if (dnssd::resolve(&resolveRef, 0, service.interfaceIndex, service.name.c_str(), service.type.c_str(),
                       service.domain.c_str(), &ResolveReply, this) != dnssd::kNoError) {
        tryAgainLater(service, attempt);
        return;
    }
    Resolve resolve;
    resolve.service = service;
    resolve.attempt = attempt;
    resolve.resolveRef = resolveRef;
    // The timeout runs from here and covers the address lookup as well, as nothing resets it.
    resolve.started = ProcessClock::now();
    resolves_.push_back(std::move(resolve));
    serviceRefs_.push_back(resolveRef);
}

void BonjourBackend::tryAgainLater(const Service& service, int attempt) {
    // With attempts at 3, failures of attempts 1 and 2 queue attempts 2 and 3, and a third failure
    // drops the service. A full waiting list drops it too.
    if (attempt >= timing_.attempts || waiting_.size() >= kMaxWaiting) return;
    waiting_.push_back(Waiting{service, attempt + 1, ProcessClock::now() + timing_.retryDelay});
}

void BonjourBackend::release(dnssd::ServiceRef resolveRef) {
    const auto found = std::find_if(resolves_.begin(), resolves_.end(),
                                    [&](const Resolve& r) { return r.resolveRef == resolveRef; });
    if (found == resolves_.end()) return;
    // Read before the erase destroys the entry. Both references leave the lists before they are
    // deallocated, so poll and end cannot use them afterwards.
    const dnssd::ServiceRef lookupRef = found->lookupRef;
    resolves_.erase(found);
    serviceRefs_.erase(std::remove_if(serviceRefs_.begin(), serviceRefs_.end(),
                                      [&](dnssd::ServiceRef r) { return r == resolveRef || r == lookupRef; }),
                       serviceRefs_.end());
    // The layer defers the deallocation of a reference whose callback is running.
    dnssd::refDeallocate(lookupRef);
    dnssd::refDeallocate(resolveRef);
}

void BonjourBackend::fail(dnssd::ServiceRef resolveRef) {
    const Resolve* resolve = findResolve(resolveRef);
    if (!resolve) return;
    // Service and attempt are copied because release destroys the entry they come from.
    const Service service = resolve->service;
    const int attempt = resolve->attempt;
    release(resolveRef);
    tryAgainLater(service, attempt);
}

void BonjourBackend::BrowseReply(dnssd::ServiceRef, std::uint32_t flags, std::uint32_t interfaceIndex,
                                 dnssd::Error errorCode, const char* serviceName, const char* regtype,
                                 const char* replyDomain, void* context) {
    if (errorCode != dnssd::kNoError || !serviceName || !regtype || !replyDomain) return;
    auto* self = static_cast<BonjourBackend*>(context);
    // Added and withdrawn instances alike are resolved: a withdrawal often
    // means only that the phone re-announced itself. A service already being
    // resolved, or waiting for it, is not resolved twice.
    const Service service{serviceName, regtype, replyDomain, interfaceIndex};
    if (self->known(service)) return;
    // With all resolve slots taken, the service waits with a start time of 0.0, so it is due as
    // soon as a slot is free. If the waiting list is full as well, it is dropped and not counted
    // below.
    if (self->resolves_.size() < kMaxResolves)
        self->startResolve(service, 1);
    else if (self->waiting_.size() < kMaxWaiting)
        self->waiting_.push_back(Waiting{service, 1, 0.0});
    else
        return;
    // A withdrawn service counts here even when it was merely queued.
    if (!(flags & dnssd::kFlagsAdd)) self->withdrawnResolvesStarted_.fetch_add(1);
}

void BonjourBackend::ResolveReply(dnssd::ServiceRef ref, std::uint32_t, std::uint32_t interfaceIndex,
                                  dnssd::Error errorCode, const char* fullName, const char* hostTarget,
                                  std::uint16_t port, std::uint16_t, const unsigned char*, void* context) {
    auto* self = static_cast<BonjourBackend*>(context);
    Resolve* resolve = self->findResolve(ref);
    if (!resolve) return;
    if (errorCode != dnssd::kNoError) {
        self->fail(ref);
        return;
    }
    if (!fullName || std::strlen(fullName) < 32) {
        RecordFailure(failure::kBonjourShortName);
        self->release(ref);
        return;
    }
    resolve->id = phoneIdFromName(fullName);
    resolve->port = port;
    // A further answer of the same resolve while its lookup runs only
    // updates what the lookup will report.
    if (resolve->lookupRef) return;
    dnssd::ServiceRef lookupRef = nullptr;
    if (!hostTarget || dnssd::getAddrInfo(&lookupRef, 0, interfaceIndex, dnssd::kProtocolAny, hostTarget,
                                          &AddressReply, self) != dnssd::kNoError) {
        self->fail(ref);
        return;
    }
    resolve->lookupRef = lookupRef;
    self->serviceRefs_.push_back(lookupRef);
}

void BonjourBackend::AddressReply(dnssd::ServiceRef ref, std::uint32_t, std::uint32_t, dnssd::Error errorCode,
                                  const char*, const void* address, std::uint32_t, void* context) {
    auto* self = static_cast<BonjourBackend*>(context);
    Resolve* resolve = self->findResolve(ref);
    if (!resolve) return;
    // Copied because release and fail erase the entry, while the report still needs its id and
    // port.
    const Resolve done = *resolve;
    // Only the first address of a lookup is reported: the lookup and its
    // resolve end here; an error lets the service try again.
    if (errorCode != dnssd::kNoError || !address) {
        self->fail(done.resolveRef);
        return;
    }
    self->release(done.resolveRef);
    self->owner_.report(done.id, kKind, "", address, done.port);
}

}  // namespace lumox
