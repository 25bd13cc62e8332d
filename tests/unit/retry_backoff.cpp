// How long a phone waits after failed attempts, with the clock given.
#include "connection/retry_backoff.h"

#include <gtest/gtest.h>

#include "phone_ids.h"

namespace lumox {
namespace {

// Only the handle is set, so two results differ as routes exactly when their handles differ.
PhoneRoutes usbmux(std::uint32_t handle) {
    PhoneRoutes routes;
    routes.usbmuxUsbHandle = handle;
    return routes;
}

TEST(RetryBackoffTest, WaitsDoubleFromOneSecondToTheCap) {
    RetryBackoff backoff;
    // Each failure doubles the wait; the sixth would be 32 seconds and is held at 30.
    const double expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    double now = 100.0;
    for (double wait : expected) {
        backoff.recordFailure(test::phoneId(1), usbmux(3), now);
        EXPECT_DOUBLE_EQ(backoff.retryAt(test::phoneId(1)) - now, wait);
        // The next failure comes before the wait is over. The wait still doubles and counts from
        // the new failure, not from the end of the old wait.
        now += 0.25;
    }
    // 0.0 stands for no wait, both for an unknown phone and after a success.
    EXPECT_EQ(backoff.retryAt(test::phoneId(2)), 0.0);
    backoff.recordSuccess(test::phoneId(1));
    EXPECT_EQ(backoff.retryAt(test::phoneId(1)), 0.0);
    EXPECT_EQ(backoff.failures(test::phoneId(1)), 0u);
}

TEST(RetryBackoffTest, StreamingCountsAsSuccessOnceItIsSteady) {
    RetryBackoff backoff;
    backoff.recordFailure(test::phoneId(1), usbmux(3), 0.0);
    backoff.recordFailure(test::phoneId(1), usbmux(3), 1.0);
    backoff.recordStreaming(test::phoneId(1), 3.0);
    EXPECT_FALSE(backoff.streamedSteadily(test::phoneId(1), 3.0 + RetryBackoff::kSteadySeconds - 0.1));
    // The limit itself counts as steady.
    EXPECT_TRUE(backoff.streamedSteadily(test::phoneId(1), 3.0 + RetryBackoff::kSteadySeconds));
    EXPECT_FALSE(backoff.streamedSteadily(test::phoneId(2), 100.0));
    // A failure ends the streaming: the next stream counts from its own start.
    backoff.recordFailure(test::phoneId(1), usbmux(3), 20.0);
    // Two failures before the stream and one after it: starting to stream does not clear the
    // count, only recordSuccess does.
    EXPECT_EQ(backoff.failures(test::phoneId(1)), 3u);
    // Enough time has passed since the stream began at 3.0, but the failure at 20.0 has ended it.
    EXPECT_FALSE(backoff.streamedSteadily(test::phoneId(1), 100.0));
    backoff.recordSuccess(test::phoneId(1));
    EXPECT_EQ(backoff.failures(test::phoneId(1)), 0u);
    EXPECT_EQ(backoff.retryAt(test::phoneId(1)), 0.0);
}

TEST(RetryBackoffTest, OnlyARouteBeyondTheTriedOnesEndsTheWait) {
    RetryBackoff backoff;
    backoff.recordFailure(test::phoneId(1), usbmux(3), 10.0);
    PhoneRoutes none;
    EXPECT_FALSE(backoff.routesReported(test::phoneId(1), none));
    EXPECT_FALSE(backoff.routesReported(test::phoneId(1), usbmux(3)));
    EXPECT_FALSE(backoff.routesReported(test::phoneId(2), usbmux(9)));  // no wait to end

    // The routes of every failed attempt count.
    PhoneRoutes adb;
    adb.adbAddress = SocketAddress::ipv4(127, 0, 0, 1, 40000);
    backoff.recordFailure(test::phoneId(1), adb, 11.0);
    PhoneRoutes both = usbmux(3);
    both.adbAddress = adb.adbAddress;
    EXPECT_FALSE(backoff.routesReported(test::phoneId(1), both));
    // The second failure came at 11.0 and doubled the wait to 2 seconds; reporting known routes
    // has not moved it.
    EXPECT_DOUBLE_EQ(backoff.retryAt(test::phoneId(1)), 13.0);

    // Handle 4 has not been tried, so the wait ends at once and the failure count starts over.
    EXPECT_TRUE(backoff.routesReported(test::phoneId(1), usbmux(4)));
    EXPECT_EQ(backoff.retryAt(test::phoneId(1)), 0.0);
    EXPECT_EQ(backoff.failures(test::phoneId(1)), 0u);

    // A phone seen by turns at two routes: once both failed, neither turn
    // ends the wait again.
    backoff.recordFailure(test::phoneId(1), usbmux(4), 20.0);
    // One second again, since the new route had reset the count.
    EXPECT_DOUBLE_EQ(backoff.retryAt(test::phoneId(1)), 21.0);
    // Handle 3 failed before that reset and is still known as tried; otherwise the phone could end
    // its wait at every turn.
    for (std::uint32_t handle : {3u, 4u, 3u}) EXPECT_FALSE(backoff.routesReported(test::phoneId(1), usbmux(handle)));
    EXPECT_DOUBLE_EQ(backoff.retryAt(test::phoneId(1)), 21.0);
}

TEST(RetryBackoffTest, RemembersABoundedNumberOfPhones) {
    RetryBackoff backoff;
    constexpr std::uint32_t kMore = RetryBackoff::kMaxPhones + 10;
    for (std::uint32_t i = 0; i < kMore; ++i) backoff.recordFailure(test::phoneId(i), usbmux(1), double(i));
    std::size_t remembered = 0;
    for (std::uint32_t i = 0; i < kMore; ++i)
        if (backoff.retryAt(test::phoneId(i)) != 0.0) ++remembered;
    EXPECT_EQ(remembered, RetryBackoff::kMaxPhones);
    // The phones whose waits end first made room.
    EXPECT_EQ(backoff.retryAt(test::phoneId(0)), 0.0);
    EXPECT_NE(backoff.retryAt(test::phoneId(kMore - 1)), 0.0);
}

// A flood of phones that fail once each cannot push out the wait of a phone
// the caller keeps (one that still has a record), however early its wait ends.
TEST(RetryBackoffTest, AFloodDoesNotPushOutAKeptPhone) {
    RetryBackoff backoff;
    const PhoneId kept = test::phoneId(7);
    for (int i = 0; i < 3; ++i) backoff.recordFailure(kept, usbmux(1), 0.0);
    const RetryBackoff::Keep keep = [&](const PhoneId& id) { return id == kept; };
    for (std::uint32_t i = 0; i < 4 * RetryBackoff::kMaxPhones; ++i)
        backoff.recordFailure(test::phoneId(1000 + i), usbmux(2), 1.0 + i, 0.0, keep);
    EXPECT_EQ(backoff.failures(kept), 3u);
    EXPECT_DOUBLE_EQ(backoff.retryAt(kept), 4.0);
}

// A phone heard again after a silence came back (restarted, or back in
// range): its wait ends. Reports at the usual pace keep it.
TEST(RetryBackoffTest, AReportAfterASilenceEndsTheWait) {
    RetryBackoff backoff;
    const PhoneId id = test::phoneId(1);
    constexpr double kGap = 2.0;
    EXPECT_FALSE(backoff.networkReported(id, 5.0, kGap));  // no wait to end
    backoff.recordFailure(id, usbmux(1), 10.0, 9.5);
    backoff.recordFailure(id, usbmux(1), 11.0, 9.5);
    for (double at : {10.5, 11.5, 12.5, 13.5}) EXPECT_FALSE(backoff.networkReported(id, at, kGap));
    EXPECT_EQ(backoff.failures(id), 2u);
    EXPECT_TRUE(backoff.networkReported(id, 13.5 + kGap + 0.1, kGap));
    EXPECT_EQ(backoff.failures(id), 0u);
    EXPECT_EQ(backoff.retryAt(id), 0.0);
    // The report before the first failure counts: silent from 20 to 30.
    const PhoneId other = test::phoneId(2);
    backoff.recordFailure(other, usbmux(1), 29.0, 20.0);
    EXPECT_TRUE(backoff.networkReported(other, 30.0, kGap));
}

}  // namespace
}  // namespace lumox
