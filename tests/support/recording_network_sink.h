#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/phone_id.h"
#include "common/socket_address.h"
#include "connection/phone_sinks.h"

namespace lumox::test {

// A NetworkPhoneSink that keeps every report, for discovery tests.
class RecordingNetworkSink final : public NetworkPhoneSink {
public:
    struct Report {
        PhoneId id;
        std::int32_t kind = 0;
        std::string name;
        SocketAddress address;  // as given, with the address's own port
        std::uint16_t portNetworkOrder = 0;
    };

    void OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                        std::uint16_t portNetworkOrder) override {
        if (throwsLeft.fetch_sub(1) > 0) throw std::bad_alloc();
        Report r;
        r.id = id;
        r.kind = kind;
        r.name = name ? name : "(null)";
        // The family decides how many bytes the address has, as in the registry.
        SocketAddress probe = SocketAddress::fromNative(address, 2);
        r.address = SocketAddress::fromNative(
            address, probe.isIpv4() ? SocketAddress::kIpv4Length : SocketAddress::kIpv6Length);
        r.portNetworkOrder = portNetworkOrder;
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(std::move(r));
        changed_.notify_all();
    }

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.clear();
    }
    // Waits until some report satisfies `match`; true if one did in time.
    bool waitFor(const std::function<bool(const Report&)>& match, double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (const Report& r : reports_)
                if (match(r)) return true;
            return false;
        });
    }

    // Reports that throw (as the engine's registry may when memory runs out)
    // before the sink keeps any.
    std::atomic<int> throwsLeft{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

}  // namespace lumox::test
