#include "discovery/usbmux_watcher.h"

#include <vector>

#include "common/engine_limits.h"
#include "common/phone_id.h"
#include "platform/process_clock.h"
#include "common/thread_start.h"
#include "connection/messages.h"
#include "discovery/usbmux_devices.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "platform/clock.h"

namespace lumox {
namespace {

constexpr unsigned kProbeTimeoutMs = 200;
constexpr double kProbeInterval = 2.0;
constexpr unsigned kPeriodMs = 100;
// Periods between two looks for a usbmuxd that did not answer.
constexpr int kPeriodsBetweenLooks = 10;

// Runs on the client library's thread, where nothing may be thrown: an
// event that cannot be kept (memory ran out) is recorded and dropped.
void onUsbmuxEvent(platform::UsbmuxEvent event, const platform::UsbmuxDeviceInfo& device, void* devices) noexcept {
    runRecordingFailure(failure::kUsbmuxEventDropped,
                        [&] { static_cast<UsbmuxDeviceList*>(devices)->onEvent(event, device); });
}

}  // namespace

// The device list outlives the watcher but belongs to the watcher of the moment:
// it starts empty and is emptied when the watcher goes (EUninitialize), so no
// device or removal of an earlier watcher's time reaches a later one's sink.
UsbmuxWatcher::UsbmuxWatcher(UsbmuxDeviceList& devices, UsbmuxPhoneSink* sink) : devices_(devices), sink_(sink) {
    devices_.clear();
    if (!startThread(thread_, [this]() noexcept { watcherThread(); })) {
        running_.store(false);
        RecordFailure(failure::kUsbmuxWatcherNotStarted);
    }
}

UsbmuxWatcher::~UsbmuxWatcher() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    // Waits for the join, because the thread unsubscribes before it ends; cleared earlier, the
    // list could be filled again.
    devices_.clear();
}

void UsbmuxWatcher::Attach(UsbmuxPhoneSink* sink) {
    sink_.store(sink);
    if (!sink) return;
    std::vector<UsbmuxDevice> identified;
    {
        MutexLock lock(devices_.mutex());
        for (const UsbmuxDevice& d : devices_.devicesLocked())
            if (d.infoKind() != 0) identified.push_back(d);
    }
    for (const UsbmuxDevice& d : identified)
        sink->OnUsbmuxPhoneAdded(msg::phoneInfoId(d.info.data()), d.infoKind(), d.device.handle, d.viaUsb(), "");
}

void UsbmuxWatcher::watcherThread() noexcept {
    // The subscription starts once usbmuxd answers. Ending a subscription
    // whose client thread still waits for usbmuxd loses that wait's
    // descriptor, one for every EInitialize / EUninitialize on a machine
    // without usbmuxd; so the watcher looks for usbmuxd itself, about once a
    // second, until it answers.
    while (running_.load() && !platform::usbmuxReachable())
        for (int period = 0; period < kPeriodsBetweenLooks && running_.load(); ++period)
            platform::sleepMilliseconds(kPeriodMs);
    if (!running_.load()) return;
    platform::UsbmuxSubscription* subscription = platform::usbmuxSubscribe(onUsbmuxEvent, &devices_);
    if (!subscription) return;
    while (running_.load()) {
        // A pass that throws (memory ran out, the sink threw) is recorded and
        // dropped; the next one comes as usual.
        runRecordingFailure(failure::kUsbmuxWatcherThrew, [&] {
            probeDue();
            reportRemoved();
        });
        platform::sleepMilliseconds(kPeriodMs);
    }
    platform::usbmuxUnsubscribe(subscription);
}

void UsbmuxWatcher::probeDue() {
    UsbmuxDeviceList& list = devices_;
    std::vector<platform::UsbmuxDeviceInfo> due;
    const double now = ProcessClock::now();
    {
        MutexLock lock(list.mutex());
        for (const UsbmuxDevice& d : list.devicesLocked())
            if (d.infoKind() == 0 && now - d.lastProbe >= kProbeInterval) due.push_back(d.device);
    }
    for (const platform::UsbmuxDeviceInfo& device : due) {
        if (!running_.load()) return;
        int socket = platform::usbmuxConnect(device.handle, kInfoPort);
        if (socket < 0) socket = platform::usbmuxConnect(device.handle, kPhoneControlPort);
        std::array<std::uint8_t, UsbmuxDevice::kInfoSize> buffer{};
        bool connected = socket >= 0;
        bool answered = false;
        if (connected) {
            std::uint32_t received = 0;
            answered = platform::usbmuxReceive(socket, buffer.data(), std::uint32_t(buffer.size()), received,
                                               kProbeTimeoutMs) == 0 &&
                       received >= buffer.size();
            platform::usbmuxClose(socket);
        }
        std::array<std::uint8_t, UsbmuxDevice::kInfoSize> info{};
        {
            MutexLock lock(list.mutex());
            for (UsbmuxDevice& d : list.devicesLocked()) {
                if (d.device.handle != device.handle) continue;
                if (answered) d.info = buffer;
                d.lastProbe = ProcessClock::now();
                info = d.info;
            }
        }
        UsbmuxPhoneSink* sink = sink_.load();
        const PhoneId id = msg::phoneInfoId(info.data());
        if (connected && sink && !id.isZero()) {
            const std::int32_t kind = msg::phoneInfoKind(buffer.data());
            try {
                sink->OnUsbmuxPhoneAdded(id, kind, device.handle,
                                         device.connectionType == platform::UsbmuxConnection::kUsb, "");
            } catch (...) {
                // Not reported: the device is probed again, and reported
                // then, instead of staying known here only.
                forgetAnswer(device.handle);
                throw;
            }
        }
    }
}

void UsbmuxWatcher::forgetAnswer(std::uint32_t handle) {
    MutexLock lock(devices_.mutex());
    for (UsbmuxDevice& d : devices_.devicesLocked())
        if (d.device.handle == handle) msg::clearPhoneInfoKind(d.info.data());
}

void UsbmuxWatcher::reportRemoved() {
    UsbmuxDeviceList& list = devices_;
    for (std::uint32_t handle : list.takeRemovedHandles()) {
        if (UsbmuxPhoneSink* sink = sink_.load()) sink->OnUsbmuxPhoneRemoved(handle);
        MutexLock lock(list.mutex());
        for (UsbmuxDevice& d : list.devicesLocked())
            if (d.device.handle == handle) msg::clearPhoneInfoKind(d.info.data());
    }
}

}  // namespace lumox
