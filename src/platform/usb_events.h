#pragma once

#include <memory>

namespace lumox::platform {

// Notifications of USB devices arriving and leaving, and of the machine
// resuming from sleep, for the thread that created the watch.
class UsbEventWatch {
public:
    enum Event { kNone = 0, kArrival = 1, kRemoval = 2, kResume = 3 };

    // Null when the notifications cannot be registered.
    static std::unique_ptr<UsbEventWatch> create();
    ~UsbEventWatch();
    UsbEventWatch(const UsbEventWatch&) = delete;
    UsbEventWatch& operator=(const UsbEventWatch&) = delete;

    // Handles every pending notification without waiting; returns the last
    // event seen, or kNone.
    Event dispatch();
    // False once the system said it is shutting down or the user logs off.
    bool killServerAtExit() const;

    class Impl;

private:
    explicit UsbEventWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform
