#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/phone_id.h"
#include "discovery/bonjour_backend.h"
#include "discovery/dnsapi_backend.h"
#include "platform/dnssd.h"

namespace lumox {

class BeaconSockets;
class NetworkPhoneSink;

// Finds phones on the local network: DNS-SD browsing for "_lumoxwebcam._tcp"
// through the Bonjour library or, without it, the system's DNS-SD functions,
// and the phones' multicast beacons. One thread does both; results go to the
// sink given to Start. One object per process, owned by engine instance 0.
class NetworkDiscovery {
public:
    enum class Backend { kNone, kBonjour, kDnsapi };

    // systemDns: the system DNS-SD functions to fall back on; null takes the
    // platform's own (absent outside Windows). Tests inject a table, and
    // shorter Bonjour timing.
    explicit NetworkDiscovery(const platform::dnsapi::FunctionTable* systemDns = nullptr,
                              BonjourBackend::Timing bonjourTiming = {});
    // Stops the thread if it runs.
    ~NetworkDiscovery();
    NetworkDiscovery(const NetworkDiscovery&) = delete;
    NetworkDiscovery& operator=(const NetworkDiscovery&) = delete;

    // Stops a running thread (clear running, join), stores sink and, if it is
    // not null, starts a new thread. Start(nullptr) stops and detaches;
    // Start(sink) while running restarts with fresh sockets and browse.
    void Start(NetworkPhoneSink* sink);
    // The refresh of the host's ERefresh: the system back end's browse
    // restarts count from 10 again.
    void RefreshBrowsing() { rebrowseBudget_.store(10); }

    bool running() const { return running_.load(); }
    // The back end of the current (or last) run.
    Backend backend() const { return backend_.load(); }
    std::int32_t rebrowseBudget() const { return rebrowseBudget_.load(); }
    // Bonjour resolves started for withdrawn instances so far.
    std::uint64_t bonjourWithdrawnResolves() const { return bonjour_.withdrawnResolvesStarted(); }

    // Calls the sink while running is set (discovery thread and the system
    // back end's callback threads); what the sink throws is recorded and the
    // phone is dropped.
    void report(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                std::uint16_t portNetworkOrder) noexcept;

private:
    friend class DnsapiBackend;

    void run() noexcept;
    void startBackends(std::unique_ptr<DnsapiBackend>& dnsapi, BeaconSockets& beacons);
    // One pass of the back ends and the beacons, then the half second until
    // the next, reading the beacons that arrive meanwhile every
    // BeaconSockets::kReadIntervalMs.
    void discoverOnce(DnsapiBackend* dnsapi, BeaconSockets& beacons);
    void pause(BeaconSockets& beacons, NetworkPhoneSink& forward);

    const platform::dnsapi::FunctionTable* systemDns_;
    std::atomic<NetworkPhoneSink*> sink_{nullptr};
    std::atomic<bool> running_{false};
    std::atomic<std::int32_t> rebrowseBudget_{10};
    std::atomic<Backend> backend_{Backend::kNone};
    std::thread thread_;
    BonjourBackend bonjour_;
    // The system browse's query context; lives as long as the object.
    DnsapiBrowseContext browseContext_;
};

}  // namespace lumox
