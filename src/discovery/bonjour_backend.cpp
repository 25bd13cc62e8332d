#include "discovery/bonjour_backend.h"

#include <algorithm>
#include <cstring>

#include "common/process_clock.h"
#include "discovery/network_discovery.h"
#include "discovery/phone_id_from_name.h"
#include "engine/failure_record.h"

namespace lumox {

namespace dnssd = platform::bonjour;

bool BonjourBackend::start() {
    dnssd::ServiceRef ref = nullptr;
    if (dnssd::browse(&ref, 0, 0, kServiceType, nullptr, &BrowseReply, this) != dnssd::kNoError) return false;
    serviceRefs_.push_back(ref);
    return true;
}

void BonjourBackend::poll(const std::atomic<bool>& running) {
    const double now = ProcessClock::now();
    std::vector<dnssd::ServiceRef> overdue;
    for (const Resolve& r : resolves_)
        if (now - r.started > kResolveTimeout) overdue.push_back(r.resolveRef);
    for (dnssd::ServiceRef ref : overdue) release(ref);
    // Callbacks add and remove references, so the size is read anew each step.
    for (std::size_t i = 0; i < serviceRefs_.size(); ++i) {
        if (!running.load()) return;
        dnssd::ServiceRef ref = serviceRefs_[i];
        if (dnssd::socketReadable(dnssd::refSockFD(ref), kSelectTimeoutMs)) dnssd::processResult(ref);
    }
}

void BonjourBackend::end() {
    for (dnssd::ServiceRef ref : serviceRefs_) dnssd::refDeallocate(ref);
    serviceRefs_.clear();
    resolves_.clear();
}

BonjourBackend::Resolve* BonjourBackend::findResolve(dnssd::ServiceRef ref) {
    for (Resolve& r : resolves_)
        if (r.resolveRef == ref || r.lookupRef == ref) return &r;
    return nullptr;
}

void BonjourBackend::release(dnssd::ServiceRef resolveRef) {
    const auto found = std::find_if(resolves_.begin(), resolves_.end(),
                                    [&](const Resolve& r) { return r.resolveRef == resolveRef; });
    if (found == resolves_.end()) return;
    const dnssd::ServiceRef lookupRef = found->lookupRef;
    resolves_.erase(found);
    serviceRefs_.erase(std::remove_if(serviceRefs_.begin(), serviceRefs_.end(),
                                      [&](dnssd::ServiceRef r) { return r == resolveRef || r == lookupRef; }),
                       serviceRefs_.end());
    // The layer defers the deallocation of a reference whose callback is running.
    dnssd::refDeallocate(lookupRef);
    dnssd::refDeallocate(resolveRef);
}

void BonjourBackend::BrowseReply(dnssd::ServiceRef, std::uint32_t flags, std::uint32_t interfaceIndex,
                                 dnssd::Error errorCode, const char* serviceName, const char* regtype,
                                 const char* replyDomain, void* context) {
    if (errorCode != dnssd::kNoError || !serviceName || !regtype || !replyDomain) return;
    auto* self = static_cast<BonjourBackend*>(context);
    // Added and withdrawn instances alike are resolved: a withdrawal often
    // means only that the phone re-announced itself. A service already being
    // resolved is not resolved twice.
    std::string service = std::string(serviceName) + '\n' + regtype + '\n' + replyDomain + '\n' +
                          std::to_string(interfaceIndex);
    for (const Resolve& r : self->resolves_)
        if (r.service == service) return;
    if (self->resolves_.size() >= kMaxResolves) return;
    dnssd::ServiceRef resolveRef = nullptr;
    if (dnssd::resolve(&resolveRef, 0, interfaceIndex, serviceName, regtype, replyDomain, &ResolveReply, self) !=
        dnssd::kNoError)
        return;
    Resolve resolve;
    resolve.service = std::move(service);
    resolve.resolveRef = resolveRef;
    resolve.started = ProcessClock::now();
    self->resolves_.push_back(std::move(resolve));
    self->serviceRefs_.push_back(resolveRef);
    if (!(flags & dnssd::kFlagsAdd)) self->withdrawnResolvesStarted_.fetch_add(1);
}

void BonjourBackend::ResolveReply(dnssd::ServiceRef ref, std::uint32_t, std::uint32_t interfaceIndex,
                                  dnssd::Error errorCode, const char* fullName, const char* hostTarget,
                                  std::uint16_t port, std::uint16_t, const unsigned char*, void* context) {
    auto* self = static_cast<BonjourBackend*>(context);
    Resolve* resolve = self->findResolve(ref);
    if (!resolve) return;
    if (errorCode != dnssd::kNoError) {
        self->release(ref);
        return;
    }
    if (!fullName || std::strlen(fullName) < 32) {
        RecordFailure("mc", 489);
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
        self->release(ref);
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
    const Resolve done = *resolve;
    // Only the first address of a lookup is reported: the lookup and its
    // resolve end here, as they do on an error.
    self->release(done.resolveRef);
    if (errorCode == dnssd::kNoError && address) self->owner_.report(done.id, kKind, "", address, done.port);
}

}  // namespace lumox
