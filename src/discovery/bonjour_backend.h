#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/phone_id.h"
#include "platform/dnssd.h"

namespace lumox {

class NetworkDiscovery;

// How long a Bonjour resolve may run, how long a failed one waits before it is
// tried again, and how many tries a service gets. Tests shorten them.
struct BonjourTiming {
    double resolveTimeout = 10.0;
    double retryDelay = 1.0;
    int attempts = 3;
};

// DNS-SD through the Bonjour library: one browse, one resolve per announced
// service and one address lookup per resolve, all polled and answered on the
// discovery thread. A resolve and its lookup are released once they are done:
// on the first address, on any failure, or when no address came in time. A
// resolve that failed or ran out of time is tried again a few times: the
// browse announces a service only once, and under load an answer can be slow.
class BonjourBackend {
public:
    using Timing = BonjourTiming;

    explicit BonjourBackend(NetworkDiscovery& owner, Timing timing = {}) : owner_(owner), timing_(timing) {}
    ~BonjourBackend() { end(); }

    // Starts the browse; false when the library cannot (missing, not running).
    bool start();
    // Tries failed resolves again or gives them up, starts waiting services,
    // then polls each reference once (10 ms select), processing what is ready.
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
    // bound.
    static constexpr std::size_t kMaxResolves = 8;
    // Services waiting for a free resolve or for their next try. A service
    // announced while this list is full is resolved at its next announcement.
    static constexpr std::size_t kMaxWaiting = 32;

private:
    // What names one announced service.
    struct Service {
        std::string name, type, domain;
        std::uint32_t interfaceIndex = 0;
        bool operator==(const Service&) const = default;
    };
    // One service being resolved.
    struct Resolve {
        Service service;
        int attempt = 1;
        platform::bonjour::ServiceRef resolveRef = nullptr;
        platform::bonjour::ServiceRef lookupRef = nullptr;
        std::uint16_t port = 0;  // network order, as the resolve delivered it
        PhoneId id;
        double started = 0.0;
    };
    // One service waiting to be resolved.
    struct Waiting {
        Service service;
        int attempt = 1;
        double notBefore = 0.0;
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
    bool known(const Service& service) const;
    // Starts a resolve for the service now; on failure it waits for its next try.
    void startResolve(const Service& service, int attempt);
    // Puts the service in the waiting list for its next try, if it has one left.
    void tryAgainLater(const Service& service, int attempt);
    // Deallocates the resolve's references and forgets it.
    void release(platform::bonjour::ServiceRef resolveRef);
    // Releases the resolve and lets its service try again later.
    void fail(platform::bonjour::ServiceRef resolveRef);

    NetworkDiscovery& owner_;
    // Every reference polled: the browse, then resolves and lookups.
    std::vector<platform::bonjour::ServiceRef> serviceRefs_;
    std::vector<Resolve> resolves_;
    std::vector<Waiting> waiting_;
    const Timing timing_;
    std::atomic<std::uint64_t> withdrawnResolvesStarted_{0};
};

}  // namespace lumox
