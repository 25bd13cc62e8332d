#include "discovery/bonjour_backend.h"

#include <algorithm>
#include <cstring>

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
    addressLookups_.clear();
}

void BonjourBackend::BrowseReply(dnssd::ServiceRef, std::uint32_t flags, std::uint32_t interfaceIndex,
                                 dnssd::Error errorCode, const char* serviceName, const char* regtype,
                                 const char* replyDomain, void* context) {
    if (errorCode != dnssd::kNoError || !serviceName || !regtype || !replyDomain) return;
    auto* self = static_cast<BonjourBackend*>(context);
    // Added and withdrawn instances alike are resolved: a withdrawal often
    // means only that the phone re-announced itself.
    dnssd::ServiceRef resolveRef = nullptr;
    if (dnssd::resolve(&resolveRef, 0, interfaceIndex, serviceName, regtype, replyDomain, &ResolveReply, self) ==
        dnssd::kNoError) {
        self->serviceRefs_.push_back(resolveRef);
        if (!(flags & dnssd::kFlagsAdd)) self->withdrawnResolvesStarted_.fetch_add(1);
    }
}

void BonjourBackend::ResolveReply(dnssd::ServiceRef ref, std::uint32_t, std::uint32_t interfaceIndex,
                                  dnssd::Error errorCode, const char* fullName, const char* hostTarget,
                                  std::uint16_t port, std::uint16_t, const unsigned char*, void* context) {
    if (errorCode != dnssd::kNoError) return;
    auto* self = static_cast<BonjourBackend*>(context);
    if (!fullName || std::strlen(fullName) < 32) {
        RecordFailure("mc", 489);
        return;
    }
    const PhoneId id = phoneIdFromName(fullName);
    if (!hostTarget) return;
    dnssd::ServiceRef lookupRef = nullptr;
    // On failure the resolve stays listed and is polled until thread end.
    if (dnssd::getAddrInfo(&lookupRef, 0, interfaceIndex, dnssd::kProtocolAny, hostTarget, &AddressReply, self) !=
        dnssd::kNoError)
        return;
    self->addressLookups_[lookupRef] = AddressLookup{ref, port, id};
    self->serviceRefs_.push_back(lookupRef);
}

void BonjourBackend::AddressReply(dnssd::ServiceRef ref, std::uint32_t, std::uint32_t, dnssd::Error errorCode,
                                  const char*, const void* address, std::uint32_t, void* context) {
    if (errorCode != dnssd::kNoError) return;
    auto* self = static_cast<BonjourBackend*>(context);
    dnssd::ServiceRef resolveRef = nullptr;
    const auto found = self->addressLookups_.find(ref);
    if (found != self->addressLookups_.end()) {
        const AddressLookup lookup = found->second;
        resolveRef = lookup.resolveRef;
        self->addressLookups_.erase(found);
        if (address) self->owner_.report(lookup.id, kKind, "", address, lookup.port);
    }
    // Only the first address of a lookup is reported: the lookup and its
    // resolve end here.
    auto& refs = self->serviceRefs_;
    std::vector<dnssd::ServiceRef> released;
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&](dnssd::ServiceRef r) {
                                  if (r != ref && (resolveRef == nullptr || r != resolveRef)) return false;
                                  released.push_back(r);
                                  return true;
                              }),
               refs.end());
    // Other lookups started by the same resolve keep running but no longer
    // name it, so a later reference at the same address is never taken for it.
    if (resolveRef)
        for (auto& entry : self->addressLookups_)
            if (entry.second.resolveRef == resolveRef) entry.second.resolveRef = nullptr;
    for (dnssd::ServiceRef r : released) dnssd::refDeallocate(r);
}

}  // namespace lumox
