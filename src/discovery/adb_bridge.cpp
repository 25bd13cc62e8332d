#include "discovery/adb_bridge.h"

#include <algorithm>
#include <memory>

#include "platform/process_clock.h"
#include "common/thread_start.h"
#include "connection/messages.h"
#include "connection/tcp_link.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/usb_events.h"

namespace lumox {
namespace {

constexpr const char* kProgram = "adb";
constexpr int kOutputChecks = 300;
constexpr unsigned kOutputCheckMs = 20;
constexpr std::size_t kReadSize = 2000;
constexpr unsigned kExitWaitMs = 5000;
constexpr int kProbePeriods = 20;
constexpr unsigned kPeriodMs = 100;

// Output larger than this is not collected further: adb's device list is
// small, and a child process is not trusted to bound its own output.
constexpr std::size_t kMaxOutput = 1 << 20;

}  // namespace

AdbBridge::AdbBridge(AdbPhoneSink* sink, AdbBridgeTiming timing) : timing_(timing), sink_(sink) {
    if (!startThread(thread_, [this]() noexcept { watcherThread(); })) {
        running_.store(false);
        RecordFailure(failure::kAdbWatcherNotStarted);
    }
}

AdbBridge::~AdbBridge() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

void AdbBridge::Attach(AdbPhoneSink* sink) {
    sink_.store(sink);
    if (!sink) return;
    std::vector<AdbDevice> known;
    {
        MutexLock lock(devicesMutex_);
        known = devices_;
    }
    for (const AdbDevice& device : known)
        if (device.infoKind() != 0)
            sink->OnAdbPhoneAdded(msg::phoneInfoId(device.info.data()), device.infoKind(),
                                  msg::phoneInfoName(device.info.data()).c_str(), device.controlPort);
}

std::vector<AdbDevice> AdbBridge::devices() {
    MutexLock lock(devicesMutex_);
    return devices_;
}

std::string AdbBridge::RunAdb(const std::vector<std::string>& args, bool waitForOutput) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::PipedProcess::StartResult result;
    long systemError = 0;
    std::unique_ptr<platform::PipedProcess> process = platform::PipedProcess::start(argv, result, systemError);
    if (result == platform::PipedProcess::StartResult::kPipeFailed) {
        RecordFailure(failure::kAdbPipe);
        return "err";
    }
    if (!process) {
        RecordFailure(failure::kAdbStart.tag + std::to_string(systemError), failure::kAdbStart.number);
        return "err";
    }
    long available = 0;
    if (waitForOutput) {
        for (int i = 0; i < kOutputChecks && running_.load(); ++i) {
            available = process->availableOutput();
            if (available != 0) break;
            platform::sleepMilliseconds(kOutputCheckMs);
        }
    }
    std::string output;
    bool outputEnded = true;
    if (available > 0) {
        // Each read waits one period at most, so a stop is seen within one,
        // and the whole output is read for a bounded time: a child (or a
        // server it started) may keep the pipe open without ever ending it.
        char buffer[kReadSize];
        const double readEnd = ProcessClock::now() + timing_.outputReadPeriods * (kPeriodMs / 1000.0);
        outputEnded = false;
        while (running_.load() && output.size() < kMaxOutput && ProcessClock::now() < readEnd) {
            std::size_t got = 0;
            if (process->read(buffer, sizeof buffer, kPeriodMs, got) == platform::PipedProcess::ReadResult::kEnd) {
                outputEnded = true;
                break;
            }
            output.append(buffer, got);
        }
    }
    // A child gets its exit wait unless its output was cut short (by the
    // stop, the read limit or the size bound) or the stop came while it was
    // awaited: such a child is ended at once.
    const bool stopped = waitForOutput && !running_.load();
    if (outputEnded && !stopped) process->waitForExit(kExitWaitMs);
    // Ends a child that is still running and reaps it, so none is left behind.
    process->stop();
    return output;
}

std::size_t AdbBridge::UpdateDevices() {
    const std::string output = RunAdb({"devices"}, true);
    const std::vector<std::string> serials = readyDeviceSerials(output);
    std::vector<AdbDevice> devices;
    {
        MutexLock lock(devicesMutex_);
        devices = devices_;
    }
    if (!running_.load()) return devices.size();
    if (appendNewDevices(devices, serials) > 0) {
        for (AdbDevice& device : devices) {
            device.infoPort = nextPort(devices, kFirstInfoPort, &AdbDevice::infoPort);
            RunAdb({"-s", device.serial, "forward", "tcp:" + std::to_string(device.infoPort),
                    "tcp:" + std::to_string(kDeviceInfoPort)},
                   false);
            device.controlPort = nextPort(devices, kFirstControlPort, &AdbDevice::controlPort);
            RunAdb({"-s", device.serial, "forward", "tcp:" + std::to_string(device.controlPort),
                    "tcp:" + std::to_string(kPhoneControlPort)},
                   false);
        }
    }
    MutexLock lock(devicesMutex_);
    devices_ = devices;
    return devices_.size();
}

void AdbBridge::probe(std::size_t index) {
    AdbDevice device;
    {
        MutexLock lock(devicesMutex_);
        if (index >= devices_.size()) return;
        devices_[index].unanswered = true;
        device = devices_[index];
    }
    auto link = std::make_unique<TcpLink>(kPhoneSilenceSeconds, *this);
    probeState_.store(1);
    if (link->Start(SocketAddress::ipv4(127, 0, 0, 1, device.infoPort), PhoneId{})) {
        for (int i = 0; i < kProbePeriods && probeState_.load() == 1 && running_.load(); ++i)
            platform::sleepMilliseconds(kPeriodMs);
    }
    link.reset();
    if (probeState_.load() != 2) return;
    {
        MutexLock lock(devicesMutex_);
        if (index >= devices_.size()) return;
        devices_[index].unanswered = false;
        devices_[index].info = probeInfo_;
        device = devices_[index];
    }
    AdbPhoneSink* sink = sink_.load();
    if (running_.load() && sink)
        sink->OnAdbPhoneAdded(msg::phoneInfoId(device.info.data()), device.infoKind(),
                              msg::phoneInfoName(device.info.data()).c_str(), device.controlPort);
}

void AdbBridge::removeUnanswered() {
    std::vector<AdbDevice> removed;
    {
        MutexLock lock(devicesMutex_);
        for (auto it = devices_.begin(); it != devices_.end();) {
            if (it->unanswered) {
                removed.push_back(*it);
                it = devices_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const AdbDevice& device : removed) {
        AdbPhoneSink* sink = sink_.load();
        if (running_.load() && sink) sink->OnAdbPhoneRemoved(msg::phoneInfoId(device.info.data()));
    }
}

template <typename Condition>
void AdbBridge::waitPeriods(int periods, Condition keepWaiting) {
    for (int i = 0; i < periods && running_.load() && keepWaiting(); ++i) {
        if (usbEvents_) {
            const int event = usbEvents_->dispatch();
            if (event != platform::UsbEventWatch::kNone) deviceEvent_.store(event);
        }
        platform::sleepMilliseconds(kPeriodMs);
    }
}

void AdbBridge::watcherThread() noexcept {
    // Work that throws (memory ran out, the sink threw) is recorded: before
    // the watch is set up it ends the bridge's watching, as when adb is
    // missing; a pass that throws is dropped and the next one comes as usual.
    std::unique_ptr<platform::UsbEventWatch> watch;
    runRecordingFailure(failure::kAdbWatcherThrew, [&] {
        const std::string first = RunAdb({"devices"}, true);
        if ((first.size() >= 14 && first.find("adb: not found") != std::string::npos) ||
            (first.size() >= 25 && first.find("No such file or directory") != std::string::npos))
            return;
        watch = platform::UsbEventWatch::create();
    });
    if (!watch) return;
    usbEvents_ = watch.get();

    while (running_.load()) {
        if (!runRecordingFailure(failure::kAdbWatcherThrew, [&] { watchOnce(); }))
            waitPeriods(timing_.idlePeriods, [] { return true; });
        deviceEvent_.store(0);
    }

    const bool killServer = watch->killServerAtExit();
    usbEvents_ = nullptr;
    watch.reset();
    if (killServer) {
        // The bridge is going away: the last command must run even though
        // running is already clear, so it is started without waiting.
        runRecordingFailure(failure::kAdbWatcherThrew, [&] { RunAdb({"kill-server"}, false); });
    }
    running_.store(false);
}

void AdbBridge::watchOnce() {
    UpdateDevices();
    std::size_t count;
    {
        MutexLock lock(devicesMutex_);
        count = devices_.size();
    }
    for (std::size_t i = 0; i < count && running_.load(); ++i) probe(i);
    removeUnanswered();
    waitPeriods(timing_.idlePeriods, [this] { return deviceEvent_.load() == 0; });
    waitPeriods(timing_.settlePeriods, [this] { return deviceEvent_.load() == platform::UsbEventWatch::kArrival; });
    if (deviceEvent_.load() == platform::UsbEventWatch::kResume) {
        waitPeriods(timing_.resumePeriods, [] { return true; });
        MutexLock lock(devicesMutex_);
        devices_.clear();
    }
}

void AdbBridge::OnLinkUp(Link&) {}

// A phone may close its information port right after its answer; the end of
// the link then must not undo the answer that already arrived.
void AdbBridge::OnLinkFailed(Link&) {
    std::int32_t waiting = 1;
    probeState_.compare_exchange_strong(waiting, 0);
}

void AdbBridge::OnLinkClosed(Link&) {
    std::int32_t waiting = 1;
    probeState_.compare_exchange_strong(waiting, 0);
}

void AdbBridge::OnMessage(Link&, const std::uint8_t* message, std::size_t length) {
    if (length < AdbDevice::kInfoSize || msg::messageType(message) != msg::kPhoneInfo) return;
    std::copy(message, message + AdbDevice::kInfoSize, probeInfo_.begin());
    probeState_.store(2);
}

}  // namespace lumox
