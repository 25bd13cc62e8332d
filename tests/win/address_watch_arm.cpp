// The address-change watch on Windows (NotifyAddrChange with an overlapped
// record): arming is accepted as pending, and no change is reported while the
// addresses stay as they are. Wine never completes the notification (an
// address added in the namespace goes unreported), so the change itself is
// covered by the Linux build.
#include <gtest/gtest.h>

#include "platform/address_watch.h"
#include "platform/clock.h"
#include "platform/socket_library.h"

namespace lumox {
namespace {

TEST(AddressWatchWin32, ArmsAndStaysQuietWithoutChanges) {
    platform::SocketLibrary library;
    platform::AddressWatch watch;
    ASSERT_TRUE(watch.arm());
    platform::sleepMilliseconds(200);
    EXPECT_FALSE(watch.signalled());
    EXPECT_TRUE(watch.rearm());
    EXPECT_FALSE(watch.signalled());
}

}  // namespace
}  // namespace lumox
