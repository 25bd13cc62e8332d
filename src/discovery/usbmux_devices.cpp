#include "discovery/usbmux_devices.h"

#include <algorithm>
#include <utility>

namespace lumox {
namespace {

// usbmuxd is outside our control; a list that never ends would grow without
// bound, so events beyond this many devices are dropped.
constexpr std::size_t kMaxDevices = 256;
constexpr std::size_t kMaxRemovedHandles = 1024;

}  // namespace

UsbmuxDeviceList& UsbmuxDeviceList::instance() {
    static UsbmuxDeviceList list;
    return list;
}

void UsbmuxDeviceList::onEvent(platform::UsbmuxEvent event, const platform::UsbmuxDeviceInfo& device) {
    std::lock_guard lock(mutex_);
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
        if (it != devices_.end()) devices_.erase(it);
        if (removedHandles_.size() < kMaxRemovedHandles) removedHandles_.push_back(device.handle);
    }
}

void UsbmuxDeviceList::addRemovedHandle(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (removedHandles_.size() < kMaxRemovedHandles) removedHandles_.push_back(handle);
}

std::vector<std::uint32_t> UsbmuxDeviceList::takeRemovedHandles() {
    std::lock_guard lock(mutex_);
    return std::exchange(removedHandles_, {});
}

std::optional<bool> UsbmuxDeviceList::viaUsb(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    for (const UsbmuxDevice& d : devices_)
        if (d.device.handle == handle) return d.viaUsb();
    return std::nullopt;
}

void UsbmuxDeviceList::clear() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    removedHandles_.clear();
}

}  // namespace lumox
