#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "common/phone_id.h"
#include "platform/dnssd.h"

namespace lumox {

class NetworkDiscovery;

// DNS-SD through the Bonjour library: one browse, a resolve per browse reply
// and an address lookup per resolve, all polled and answered on the discovery
// thread.
class BonjourBackend {
public:
    explicit BonjourBackend(NetworkDiscovery& owner) : owner_(owner) {}
    ~BonjourBackend() { end(); }

    // Starts the browse; false when the library cannot (missing, not running).
    bool start();
    // Polls each reference once (10 ms select), processing what is ready.
    void poll(const std::atomic<bool>& running);
    // Deallocates every reference and forgets every lookup.
    void end();

    // Resolves started for browse replies that withdraw an instance, since
    // construction; readable from any thread.
    std::uint64_t withdrawnResolvesStarted() const { return withdrawnResolvesStarted_.load(); }

    static constexpr const char* kServiceType = "_lumoxwebcam._tcp.";
    static constexpr int kSelectTimeoutMs = 10;
    static constexpr std::int32_t kKind = 7;

private:
    struct AddressLookup {
        platform::bonjour::ServiceRef resolveRef = nullptr;
        std::uint16_t port = 0;  // network order, as the resolve delivered it
        PhoneId id;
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

    NetworkDiscovery& owner_;
    std::vector<platform::bonjour::ServiceRef> serviceRefs_;
    std::map<platform::bonjour::ServiceRef, AddressLookup> addressLookups_;
    std::atomic<std::uint64_t> withdrawnResolvesStarted_{0};
};

}  // namespace lumox
