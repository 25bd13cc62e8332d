#include "discovery/usbmux_devices.h"

#include <algorithm>
#include <utility>

namespace lumox {
namespace {

// usbmuxd is outside our control; a list that never ends would grow without
// bound, so events beyond this many devices are dropped.
constexpr std::size_t kMaxDevices = 256;
// Handles waiting to be reported as gone, each at most once. The removal of
// a listed device is kept even beyond this (there are at most kMaxDevices of
// them), so only removals of handles never listed can be dropped.
constexpr std::size_t kMaxRemovedHandles = 1024;

}  // namespace

void UsbmuxDeviceList::onEvent(platform::UsbmuxEvent event, const platform::UsbmuxDeviceInfo& device) {
    MutexLock lock(mutex_);
    if (event == platform::UsbmuxEvent::kAdd) {
        const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                        [&](const UsbmuxDevice& d) { return d.device.handle == device.handle; });
        if (listed || devices_.size() >= kMaxDevices) return;
        UsbmuxDevice entry;
        entry.device = device;
        devices_.push_back(entry);
    } else if (event == platform::UsbmuxEvent::kRemove) {
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const UsbmuxDevice& d) { return d.device.handle == device.handle; });
        const bool listed = it != devices_.end();
        if (listed) devices_.erase(it);
        addRemovedLocked(device.handle, listed);
    }
}

void UsbmuxDeviceList::addRemovedHandle(std::uint32_t handle) {
    MutexLock lock(mutex_);
    const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                    [&](const UsbmuxDevice& d) { return d.device.handle == handle; });
    addRemovedLocked(handle, listed);
}

void UsbmuxDeviceList::addRemovedLocked(std::uint32_t handle, bool listed) {
    // Reporting a handle twice changes nothing, so a flood of repeated
    // removals takes one place and cannot push out the others.
    if (std::find(removedHandles_.begin(), removedHandles_.end(), handle) != removedHandles_.end()) return;
    if (removedHandles_.size() >= kMaxRemovedHandles && !listed) return;
    removedHandles_.push_back(handle);
}

std::vector<std::uint32_t> UsbmuxDeviceList::takeRemovedHandles() {
    MutexLock lock(mutex_);
    return std::exchange(removedHandles_, {});
}

std::optional<bool> UsbmuxDeviceList::viaUsb(std::uint32_t handle) {
    MutexLock lock(mutex_);
    for (const UsbmuxDevice& d : devices_)
        if (d.device.handle == handle) return d.viaUsb();
    return std::nullopt;
}

void UsbmuxDeviceList::clear() {
    MutexLock lock(mutex_);
    devices_.clear();
    removedHandles_.clear();
}

}  // namespace lumox
