#pragma once

// A connection layer whose upper-layer operations only record what reaches
// them, for driving the dispatcher and the registry sinks without an engine.
// Header-only and free of GoogleTest, so fuzz targets can use it too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/connection_layer.h"
#include "connection/link.h"
#include "connection/phone_registry.h"
#include "registry_access.h"
#include "own_usbmux_devices.h"

namespace lumox::test {

// True when another thread can take the registry lock within 5 s, i.e. the
// calling thread does not hold it. The 5 s run from when the probing thread
// starts, so a loaded machine (Wine on two cores) that starts it late only
// delays the answer, and are spent only when the lock is held. The probe only
// tries the lock and is joined, so it never outlives the registry, which is
// the test's own and not the process's.
inline bool registryLockIsFree(PhoneRegistry& registry) {
    bool taken = false;
    std::thread probe([&registry, &taken] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (RegistryAccess::mutex(registry).try_lock()) {
                RegistryAccess::mutex(registry).unlock();
                taken = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    probe.join();
    return taken;
}

// The registry a recording instance owns, constructed before the layer it is
// handed to.
struct OwnRegistry {
    PhoneRegistry ownRegistry;
};

class RecordingInstance : private OwnRegistry, private OwnUsbmuxDevices, public ConnectionLayer {
public:
    struct Call {
        std::string name;
        std::vector<std::uint8_t> bytes;  // the message or payload handed over
        std::int64_t a = 0;
        std::int64_t b = 0;
    };

    // Index 1: a non-zero index owns no discovery sources. The instance has a
    // registry of its own (registry()).
    explicit RecordingInstance(std::int32_t index = 1) : ConnectionLayer(index, ownRegistry, ownUsbmuxDevices) {}

    // When set, every call out checks that the registry lock is not held.
    bool checkLock = true;
    // What GetPasscodeHash returns.
    std::uint64_t passcodeHash = 0;
    // Sent over the hello's link by OnPhoneHello, as the engine core's format
    // request would be.
    std::vector<std::uint8_t> helloReply;

    void OnPhonesChanged() override { record({"OnPhonesChanged", {}, 0, 0}); }
    void OnPhoneState(const PhoneId& id, PhoneState state) override {
        record({"OnPhoneState", std::vector<std::uint8_t>(id.bytes.begin(), id.bytes.end()),
                static_cast<std::int32_t>(state), 0});
    }
    void OnPhoneDisconnected() override { record({"OnPhoneDisconnected", {}, 0, 0}); }
    void OnPhoneHello(Link& link, const std::uint8_t* m, std::size_t n) override {
        record({"OnPhoneHello", {m, m + n}, 0, 0});
        if (!helloReply.empty()) link.Send(helloReply.data(), helloReply.size());
    }
    void OnNotice24(const std::uint8_t* m, std::size_t n) override { record({"OnNotice24", {m, m + n}, 0, 0}); }
    void OnNotice16(std::int32_t a, std::int32_t b) override { record({"OnNotice16", {}, a, b}); }
    void OnNotice19(const std::uint8_t* m, std::size_t n) override { record({"OnNotice19", {m, m + n}, 0, 0}); }
    void OnNotice20(const std::uint8_t* m, std::size_t n) override { record({"OnNotice20", {m, m + n}, 0, 0}); }
    void OnNotice21(const std::uint8_t* m, std::size_t n) override { record({"OnNotice21", {m, m + n}, 0, 0}); }
    void OnNotice22(const std::uint8_t* m, std::size_t n) override { record({"OnNotice22", {m, m + n}, 0, 0}); }
    void OnNotice25(const std::uint8_t* m, std::size_t n) override { record({"OnNotice25", {m, m + n}, 0, 0}); }
    void OnVideoData(const std::uint8_t* p, std::size_t n, std::uint32_t word) override {
        record({"OnVideoData", {p, p + n}, word, 0});
    }
    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) override {
        const auto* p = reinterpret_cast<const std::uint8_t*>(samples);
        record({"OnAudioSamples", {p, p + (byteCount > 0 ? byteCount : 0)}, byteCount, 0});
    }
    std::uint64_t GetPasscodeHash(const PhoneId& id) override {
        record({"GetPasscodeHash", std::vector<std::uint8_t>(id.bytes.begin(), id.bytes.end()), 0, 0});
        return passcodeHash;
    }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The names of the calls, space-separated.
    std::string names() {
        std::lock_guard lock(mutex_);
        std::string s;
        for (const auto& c : calls_) s += (s.empty() ? "" : " ") + c.name;
        return s;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // How many calls went out while the registry lock was held.
    int callsUnderLock() const { return underLock_.load(); }

private:
    void record(Call call) {
        if (checkLock && !registryLockIsFree(registry())) underLock_.fetch_add(1);
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::atomic<int> underLock_{0};
};

}  // namespace lumox::test
