// The usbmuxd device list: removals waiting to be reported are
// bounded, yet a flood of repeated removals never pushes out the removal of a
// device that was listed.
#include "discovery/usbmux_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumox {
namespace {

platform::UsbmuxDeviceInfo device(std::uint32_t handle) {
    platform::UsbmuxDeviceInfo info;
    info.handle = handle;
    info.connectionType = platform::UsbmuxConnection::kUsb;
    return info;
}

bool waiting(const std::vector<std::uint32_t>& handles, std::uint32_t handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

class UsbmuxDeviceListTest : public ::testing::Test {
protected:
    void SetUp() override { list_.clear(); }
    void TearDown() override { list_.clear(); }
    UsbmuxDeviceList list_;
};

TEST_F(UsbmuxDeviceListTest, RepeatedRemovalsOfOneHandleWaitOnceAndLeaveRoomForOthers) {
    for (int i = 0; i < 5000; ++i) list_.onEvent(platform::UsbmuxEvent::kRemove, device(7));
    for (int i = 0; i < 5000; ++i) list_.addRemovedHandle(8);  // links over one handle ending again and again
    list_.onEvent(platform::UsbmuxEvent::kRemove, device(42));
    EXPECT_EQ(list_.takeRemovedHandles(), (std::vector<std::uint32_t>{7, 8, 42}));
    EXPECT_TRUE(list_.takeRemovedHandles().empty());
}

TEST_F(UsbmuxDeviceListTest, TheRemovalOfAListedDeviceIsKeptWhenTheWaitingListIsFull) {
    // Removals of many different handles never listed fill the waiting list.
    for (std::uint32_t handle = 100000; handle < 110000; ++handle)
        list_.onEvent(platform::UsbmuxEvent::kRemove, device(handle));
    list_.onEvent(platform::UsbmuxEvent::kAdd, device(5));
    list_.onEvent(platform::UsbmuxEvent::kRemove, device(5));
    const std::vector<std::uint32_t> handles = list_.takeRemovedHandles();
    EXPECT_TRUE(waiting(handles, 5));
    EXPECT_LT(handles.size(), 10000u);  // still bounded
    EXPECT_FALSE(list_.viaUsb(5).has_value());
}

}  // namespace
}  // namespace lumox
