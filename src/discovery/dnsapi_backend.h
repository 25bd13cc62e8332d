#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/dnssd.h"

namespace lumox {

class NetworkDiscovery;

// The query context of the system browse.
struct DnsapiBrowseContext {
    std::uint32_t reserved = 0;
    NetworkDiscovery* owner = nullptr;
};

// DNS-SD through the system's service functions. The browse and resolve
// callbacks run on system threads; they touch only the process-wide list of
// pending resolves (under its mutex) and the owner's sink.
class DnsapiBackend {
public:
    DnsapiBackend(NetworkDiscovery& owner, const platform::dnsapi::FunctionTable& table);

    // True when the five entry points the back end needs are present.
    static bool available(const platform::dnsapi::FunctionTable& table);

    // Starts the browse (its result is not examined) and notes the time.
    void start();
    // The re-browse rule: on Windows 10 builds below 21996, restart the
    // browse when more than 8 s have passed, while the budget lasts.
    void rebrowseIfDue();
    // Cancels the browse and every resolve it started, waits up to 2 s for
    // their completions, and leaves those still missing to complete into
    // nothing: their records are freed by their completions, never before.
    void end();

    // The version class: true (re-browse) for Windows 10 builds below 21996;
    // false for every other version and when the version is unknown.
    static bool versionNeedsRebrowse(bool known, std::uint32_t major, std::uint32_t build);

    // Process-wide state, for tests.
    static std::size_t pendingResolveCount();

    static constexpr double kRebrowseInterval = 8.0;
    static constexpr std::uint32_t kRebrowseBuildLimit = 21996;

    // The completions, on the system's threads; what their work throws is
    // recorded ("mc" 492) and the rest of that completion dropped.
    static void BrowseCallback(std::uint32_t status, void* queryContext, platform::dnsapi::Record* records) noexcept;
    static void ResolveCallback(std::uint32_t status, void* queryContext,
                                platform::dnsapi::Instance* instance) noexcept;

private:
    // Starts a resolve for each of the browse's records that names a phone.
    static void startResolves(const platform::dnsapi::FunctionTable& table, DnsapiBrowseContext* context,
                              platform::dnsapi::Record* records);

    // The version doesn't change while the process runs: the table is asked
    // once, by the backend's first re-browse check.
    enum class VersionClass { kUndecided, kRebrowse, kNoRebrowse };
    bool versionWantsRebrowse();

    NetworkDiscovery& owner_;
    const platform::dnsapi::FunctionTable& table_;
    platform::dnsapi::BrowseRequest request_;
    platform::dnsapi::Cancel cancel_;
    double browseStart_ = 0.0;
    std::atomic<VersionClass> versionClass_{VersionClass::kUndecided};
};

}  // namespace lumox
