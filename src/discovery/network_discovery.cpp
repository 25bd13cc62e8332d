#include "discovery/network_discovery.h"

#include <chrono>
#include <thread>

#include "common/thread_start.h"
#include "connection/phone_sinks.h"
#include "discovery/beacon_sockets.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"

namespace lumox {
namespace {

// The pause after a pass that threw.
constexpr unsigned kFailedPassPauseMs = 500;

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
    if (!startThread(thread_, [this]() noexcept { run(); })) {
        running_.store(false);
        sink_.store(nullptr);
        RecordFailure(failure::kDiscoveryNotStarted);
    }
}

void NetworkDiscovery::report(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                              std::uint16_t portNetworkOrder) noexcept {
    if (!running_.load()) return;
    NetworkPhoneSink* sink = sink_.load();
    if (sink)
        runRecordingFailure(failure::kDiscoveryThrew,
                            [&] { sink->OnNetworkPhone(id, kind, name, address, portNetworkOrder); });
}

void NetworkDiscovery::pause(BeaconSockets& beacons, NetworkPhoneSink& forward) {
    constexpr unsigned kPauseMs = 500;
    for (unsigned waited = 0; waited < kPauseMs; waited += BeaconSockets::kReadIntervalMs) {
        if (!running_.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(BeaconSockets::kReadIntervalMs));
        beacons.read(&forward, running_);
    }
}

void NetworkDiscovery::run() noexcept {
    std::unique_ptr<DnsapiBackend> dnsapi;
    BeaconSockets beacons;
    // Work that throws (memory ran out, a sink threw) is recorded: a start
    // that throws ends this run of discovery, a pass that throws is dropped
    // and the next one comes as usual. The back ends are ended either way.
    const bool started = runRecordingFailure(failure::kDiscoveryThrew, [&] { startBackends(dnsapi, beacons); });
    while (started && running_.load()) {
        // A pass ends with the half second's pause, beacons read meanwhile;
        // a pass that threw pauses here instead.
        if (!runRecordingFailure(failure::kDiscoveryThrew, [&] { discoverOnce(dnsapi.get(), beacons); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(kFailedPassPauseMs));
    }
    runRecordingFailure(failure::kDiscoveryThrew, [&] {
        bonjour_.end();
        if (dnsapi) dnsapi->end();
        beacons.close();
    });
    running_.store(false);
}

void NetworkDiscovery::startBackends(std::unique_ptr<DnsapiBackend>& dnsapi, BeaconSockets& beacons) {
    rebrowseBudget_.store(10);

    // Back end: the Bonjour library if its browse starts, else the system's
    // DNS-SD functions if they are all there, else beacons only.
    const platform::dnsapi::FunctionTable& table = systemDns_ ? *systemDns_ : platform::dnsapi::systemTable();
    Backend backend = Backend::kNone;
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

    beacons.open();
}

void NetworkDiscovery::discoverOnce(DnsapiBackend* dnsapi, BeaconSockets& beacons) {
    bonjour_.poll(running_);
    if (dnsapi) dnsapi->rebrowseIfDue();
    // The sink is read per call: a sink detached meanwhile gets nothing.
    struct Forward final : NetworkPhoneSink {
        NetworkDiscovery& owner;
        explicit Forward(NetworkDiscovery& o) : owner(o) {}
        void OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                            std::uint16_t port) override {
            owner.report(id, kind, name, address, port);
        }
    } forward(*this);
    beacons.read(&forward, running_);
    pause(beacons, forward);
}

}  // namespace lumox
