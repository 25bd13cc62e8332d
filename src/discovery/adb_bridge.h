#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_limits.h"
#include "common/mutex.h"
#include "connection/link_listener.h"
#include "connection/phone_sinks.h"
#include "discovery/adb_devices.h"

namespace lumox {

namespace platform {
class UsbEventWatch;
}

// The waits of the adb watcher thread in periods of 100 ms; tests shorten them.
struct AdbBridgeTiming {
    int idlePeriods = 300;
    int settlePeriods = 20;
    int resumePeriods = 50;
    // How long the output of one command is read: a child that keeps its
    // output open longer is given up (and ended).
    int outputReadPeriods = 100;
};

// Finds Android phones on USB through the Android debug bridge: lists the
// devices adb sees, forwards two local ports to each, probes the information
// port for the phone's PhoneInfo and reports answering phones to the sink as
// phones at 127.0.0.1 on the forwarded control port.
class AdbBridge final : public LinkListener {
public:
    static constexpr std::uint16_t kFirstInfoPort = 4600;
    static constexpr std::uint16_t kFirstControlPort = kPhoneControlPort;  // local ports count up from it
    static constexpr std::uint16_t kDeviceInfoPort = 4697;

    // Starts the watcher thread at once, reporting to `sink`.
    explicit AdbBridge(AdbPhoneSink* sink, AdbBridgeTiming timing = AdbBridgeTiming{});
    // Stops and joins the watcher thread.
    ~AdbBridge();
    AdbBridge(const AdbBridge&) = delete;
    AdbBridge& operator=(const AdbBridge&) = delete;

    // Stores the sink; a non-null sink hears every phone that has answered.
    void Attach(AdbPhoneSink* sink);

    // Runs adb with these arguments; its output, or "err".
    std::string RunAdb(const std::vector<std::string>& args, bool waitForOutput);
    // Reads the ready devices and forwards ports for new ones; the list size.
    std::size_t UpdateDevices();

    // LinkListener, used by the probes.
    void OnLinkUp(Link& link) override;
    void OnLinkFailed(Link& link) override;
    void OnLinkClosed(Link& link) override;
    void OnMessage(Link& link, const std::uint8_t* message, std::size_t length) override;

    std::vector<AdbDevice> devices();

private:
    void watcherThread() noexcept;
    // One pass: list the devices, probe them, wait for the next pass.
    void watchOnce();
    void probe(std::size_t index);
    void removeUnanswered();
    // Dispatches notifications and sleeps 100 ms, `periods` times while running
    // and `keepWaiting` holds.
    template <typename Condition>
    void waitPeriods(int periods, Condition keepWaiting);

    const AdbBridgeTiming timing_;
    std::atomic<AdbPhoneSink*> sink_;
    std::atomic<bool> running_{true};
    std::atomic<std::int32_t> probeState_{0};
    std::array<std::uint8_t, AdbDevice::kInfoSize> probeInfo_{};
    Mutex devicesMutex_;
    std::vector<AdbDevice> devices_ GUARDED_BY(devicesMutex_);
    std::atomic<int> deviceEvent_{0};
    platform::UsbEventWatch* usbEvents_ = nullptr;  // owned by the watcher thread while it runs
    std::thread thread_;
};

}  // namespace lumox
