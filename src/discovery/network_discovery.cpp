#include "discovery/network_discovery.h"

#include <chrono>

#include "common/thread_start.h"
#include "connection/phone_sinks.h"
#include "discovery/beacon_sockets.h"
#include "diagnostics/failure_record.h"

namespace lumox {
namespace {

// Our own failure point: the discovery thread could not be started, and no
// network phone is found until discovery is started again.
constexpr std::int32_t kDiscoveryThreadFailed = 490;

}  // namespace

NetworkDiscovery::NetworkDiscovery(const platform::dnsapi::FunctionTable* systemDns,
                                   BonjourBackend::Timing bonjourTiming)
    : systemDns_(systemDns), bonjour_(*this, bonjourTiming) {
    browseContext_.owner = this;
}

NetworkDiscovery::~NetworkDiscovery() { Start(nullptr); }

void NetworkDiscovery::Start(NetworkPhoneSink* sink) {
    if (thread_.joinable()) {
        running_.store(false);
        thread_.join();
        thread_ = std::thread();
    }
    sink_.store(sink);
    if (!sink) return;
    running_.store(true);
    if (!startThread(thread_, [this] { run(); })) {
        running_.store(false);
        sink_.store(nullptr);
        RecordFailure("mc", kDiscoveryThreadFailed);
    }
}

void NetworkDiscovery::report(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                              std::uint16_t portNetworkOrder) {
    if (!running_.load()) return;
    NetworkPhoneSink* sink = sink_.load();
    if (sink) sink->OnNetworkPhone(id, kind, name, address, portNetworkOrder);
}

void NetworkDiscovery::pause(BeaconSockets& beacons, NetworkPhoneSink& forward) {
    constexpr unsigned kPauseMs = 500;
    for (unsigned waited = 0; waited < kPauseMs; waited += BeaconSockets::kReadIntervalMs) {
        if (!running_.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(BeaconSockets::kReadIntervalMs));
        beacons.read(&forward, running_);
    }
}

void NetworkDiscovery::run() {
    rebrowseBudget_.store(10);

    // Back end: the Bonjour library if its browse starts, else the system's
    // DNS-SD functions if they are all there, else beacons only.
    const platform::dnsapi::FunctionTable& table = systemDns_ ? *systemDns_ : platform::dnsapi::systemTable();
    Backend backend = Backend::kNone;
    std::unique_ptr<DnsapiBackend> dnsapi;
    if (bonjour_.start()) {
        backend = Backend::kBonjour;
    } else if (DnsapiBackend::available(table)) {
        backend = Backend::kDnsapi;
        dnsapi = std::make_unique<DnsapiBackend>(*this, table);
    }
    // Stored before the system's browse starts, so whoever sees that browse
    // also sees which back end made it.
    backend_.store(backend);
    if (dnsapi) dnsapi->start();

    BeaconSockets beacons;
    beacons.open();

    // The sink is read per call: a sink detached meanwhile gets nothing.
    struct Forward final : NetworkPhoneSink {
        NetworkDiscovery& owner;
        explicit Forward(NetworkDiscovery& o) : owner(o) {}
        void OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                            std::uint16_t port) override {
            owner.report(id, kind, name, address, port);
        }
    } forward(*this);
    while (running_.load()) {
        bonjour_.poll(running_);
        if (dnsapi) dnsapi->rebrowseIfDue();
        beacons.read(&forward, running_);
        pause(beacons, forward);
    }

    bonjour_.end();
    if (dnsapi) dnsapi->end();
    beacons.close();
    running_.store(false);
}

}  // namespace lumox
