#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/mutex.h"
#include "connection/messages.h"

#include "platform/usbmux_client.h"

namespace lumox {

// One device usbmuxd listed, with what its phone last answered.
struct UsbmuxDevice {
    static constexpr std::size_t kInfoSize = msg::kPhoneInfoSize;

    platform::UsbmuxDeviceInfo device;
    double lastProbe = 0.0;
    std::array<std::uint8_t, kInfoSize> info{};

    std::int32_t infoKind() const { return msg::phoneInfoKind(info.data()); }
    bool viaUsb() const { return device.connectionType == platform::UsbmuxConnection::kUsb; }
};

// usbmuxd's device list and the handles waiting to be reported as gone,
// shared by the client library's event thread, the watcher thread and the
// links, under one mutex. There is one usbmuxd, so one list a process: the
// export layer owns it and hands it to the watcher and to every link, all of
// which it outlives.
class UsbmuxDeviceList {
public:
    UsbmuxDeviceList() = default;
    UsbmuxDeviceList(const UsbmuxDeviceList&) = delete;
    UsbmuxDeviceList& operator=(const UsbmuxDeviceList&) = delete;

    void onEvent(platform::UsbmuxEvent event, const platform::UsbmuxDeviceInfo& device);
    void addRemovedHandle(std::uint32_t handle);
    std::vector<std::uint32_t> takeRemovedHandles();
    // The connection type of the listed device with this handle.
    std::optional<bool> viaUsb(std::uint32_t handle);

    Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
    std::vector<UsbmuxDevice>& devicesLocked() REQUIRES(mutex_) { return devices_; }
    // Forgets every device and every waiting removal.
    void clear();

private:
    void addRemovedLocked(std::uint32_t handle, bool listed) REQUIRES(mutex_);

    Mutex mutex_;
    std::vector<UsbmuxDevice> devices_ GUARDED_BY(mutex_);
    std::vector<std::uint32_t> removedHandles_ GUARDED_BY(mutex_);
};

}  // namespace lumox
