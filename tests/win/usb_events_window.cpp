// USB device notifications on Windows: the hidden window registered with
// RegisterDeviceNotificationW is created and pumped without blocking. Wine has
// no USB devices to announce, so arrivals themselves are covered on Linux.
#include <gtest/gtest.h>

#include "platform/usb_events.h"

namespace lumox {
namespace {

TEST(UsbEventsWin32, HiddenWindowIsCreatedAndPumpedWithoutWaiting) {
    auto watch = platform::UsbEventWatch::create();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->dispatch(), platform::UsbEventWatch::kNone);
    EXPECT_EQ(watch->dispatch(), platform::UsbEventWatch::kNone);
    // A second watch on the same thread (instance 0 is created again after a
    // teardown) registers its own window.
    watch.reset();
    auto again = platform::UsbEventWatch::create();
    EXPECT_NE(again, nullptr);
}

}  // namespace
}  // namespace lumox
