#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/phone_id.h"
#include "platform/dnssd.h"

namespace lumox {

class NetworkDiscovery;

// DNS-SD through the Bonjour library: one browse, one resolve per announced
// service and one address lookup per resolve, all polled and answered on the
// discovery thread. A resolve and its lookup are released once they are done:
// on the first address, on any failure, or when no address came in time.
class BonjourBackend {
public:
    explicit BonjourBackend(NetworkDiscovery& owner) : owner_(owner) {}
    ~BonjourBackend() { end(); }

    // Starts the browse; false when the library cannot (missing, not running).
    bool start();
    // Gives up resolves that ran too long, then polls each reference once
    // (10 ms select), processing what is ready.
    void poll(const std::atomic<bool>& running);
    // Deallocates every reference and forgets every resolve.
    void end();

    // Resolves started for browse replies that withdraw an instance, since
    // construction; readable from any thread.
    std::uint64_t withdrawnResolvesStarted() const { return withdrawnResolvesStarted_.load(); }

    static constexpr const char* kServiceType = "_lumoxwebcam._tcp.";
    static constexpr int kSelectTimeoutMs = 10;
    static constexpr std::int32_t kKind = 7;
    // Resolves running at once, each with at most one address lookup: every
    // reference costs a select each pass, and announcements are not ours to
    // bound. A service announced while the cap is reached is resolved at its
    // next announcement.
    static constexpr std::size_t kMaxResolves = 8;
    // A resolve (with its lookup) that has given no address by then is given up.
    static constexpr double kResolveTimeout = 5.0;

private:
    // One announced service being resolved.
    struct Resolve {
        std::string service;  // name, type, domain and interface: what makes it one service
        platform::bonjour::ServiceRef resolveRef = nullptr;
        platform::bonjour::ServiceRef lookupRef = nullptr;
        std::uint16_t port = 0;  // network order, as the resolve delivered it
        PhoneId id;
        double started = 0.0;
    };

    static void BrowseReply(platform::bonjour::ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex,
                            platform::bonjour::Error errorCode, const char* serviceName, const char* regtype,
                            const char* replyDomain, void* context);
    static void ResolveReply(platform::bonjour::ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex,
                             platform::bonjour::Error errorCode, const char* fullName, const char* hostTarget,
                             std::uint16_t port, std::uint16_t txtLength, const unsigned char* txtRecord,
                             void* context);
    static void AddressReply(platform::bonjour::ServiceRef ref, std::uint32_t flags, std::uint32_t interfaceIndex,
                             platform::bonjour::Error errorCode, const char* hostname, const void* address,
                             std::uint32_t ttl, void* context);

    Resolve* findResolve(platform::bonjour::ServiceRef ref);
    // Deallocates the resolve's references and forgets it.
    void release(platform::bonjour::ServiceRef resolveRef);

    NetworkDiscovery& owner_;
    // Every reference polled: the browse, then resolves and lookups.
    std::vector<platform::bonjour::ServiceRef> serviceRefs_;
    std::vector<Resolve> resolves_;
    std::atomic<std::uint64_t> withdrawnResolvesStarted_{0};
};

}  // namespace lumox
