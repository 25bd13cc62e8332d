#pragma once

#include <atomic>
#include <thread>

#include "connection/phone_sinks.h"

namespace lumox {

class UsbmuxDeviceList;

// Follows usbmuxd's device list, probes each new device's information port
// for its PhoneInfo and reports identified phones and their removal.
class UsbmuxWatcher {
public:
    static constexpr std::uint16_t kInfoPort = 4697;

    // Starts the watcher thread at once, keeping `devices` (which outlives
    // the watcher) and reporting to `sink`.
    UsbmuxWatcher(UsbmuxDeviceList& devices, UsbmuxPhoneSink* sink);
    ~UsbmuxWatcher();
    UsbmuxWatcher(const UsbmuxWatcher&) = delete;
    UsbmuxWatcher& operator=(const UsbmuxWatcher&) = delete;

    // Stores the sink; a non-null sink hears every identified device again.
    void Attach(UsbmuxPhoneSink* sink);

private:
    void watcherThread() noexcept;
    void probeDue();
    void reportRemoved();
    // The device with this handle counts as not identified again.
    void forgetAnswer(std::uint32_t handle);

    UsbmuxDeviceList& devices_;
    std::atomic<UsbmuxPhoneSink*> sink_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace lumox
