/*
 * Watches udev for USB devices being plugged in or removed and reduces the queued events to a
 * single result. create() builds the udev context and the monitor on top of it, and hands out a
 * watch only when every step has succeeded. dispatch() then empties the monitor's queue without
 * waiting.
 */
#include "platform/usb_events.h"

#include <libudev.h>

#include <cstring>

namespace lumox::platform {

class UsbEventWatch::Impl {
public:
    // The null checks matter because create() drops a half-built Impl when a step fails.
    ~Impl() {
        if (monitor) udev_monitor_unref(monitor);
        if (context) udev_unref(context);
    }
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
};

std::unique_ptr<UsbEventWatch> UsbEventWatch::create() {
    auto impl = std::make_unique<Impl>();
    impl->context = udev_new();
    if (!impl->context) return nullptr;
    impl->monitor = udev_monitor_new_from_netlink(impl->context, "udev");
    if (!impl->monitor) return nullptr;
    // The filter is added before receiving is enabled, so no unfiltered event gets queued.
    // Matching the device type "usb_device" leaves out the separate events of each interface on a
    // device.
    if (udev_monitor_filter_add_match_subsystem_devtype(impl->monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(impl->monitor) < 0)
        return nullptr;
    return std::unique_ptr<UsbEventWatch>(new UsbEventWatch(std::move(impl)));
}

UsbEventWatch::UsbEventWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UsbEventWatch::~UsbEventWatch() = default;

UsbEventWatch::Event UsbEventWatch::dispatch() {
    // The latest add or remove wins: a queue of add, remove gives kRemoval, and the arrival is not
    // reported. Other actions leave the result as it was.
    Event last = kNone;
    // The monitor's socket is non-blocking: this returns null once drained.
    while (udev_device* device = udev_monitor_receive_device(impl_->monitor)) {
        const char* action = udev_device_get_action(device);
        if (action && std::strcmp(action, "add") == 0)
            last = kArrival;
        else if (action && std::strcmp(action, "remove") == 0)
            last = kRemoval;
        udev_device_unref(device);
    }
    return last;
}

// Linux sends no end-of-session notice to this process; the adb server is
// always stopped at exit.
bool UsbEventWatch::killServerAtExit() const { return true; }

}  // namespace lumox::platform
