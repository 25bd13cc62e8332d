// The passcode guard on its own: one answer per connection, and a few
// questions to the host a minute for each phone, refilled over time, kept
// for a bounded number of phones.
#include "engine/passcode_guard.h"

#include <gtest/gtest.h>

#include "phone_ids.h"
#include "recording_link.h"

namespace lumox {
namespace {

using test::phoneId;

TEST(PasscodeGuard, OneChallengeIsAnsweredPerConnection) {
    PasscodeGuard guard;
    test::RecordingLink first;
    test::RecordingLink second;
    EXPECT_TRUE(guard.firstChallenge(first));
    EXPECT_FALSE(guard.firstChallenge(first));  // the same connection asks again
    // Another link's connection has its own first challenge.
    EXPECT_TRUE(guard.firstChallenge(second));
    // A new connection on a link starts afresh.
    guard.connectionStarted(second);
    EXPECT_TRUE(guard.firstChallenge(second));
    // Starting some other link's connection leaves the challenged one alone.
    guard.connectionStarted(first);
    EXPECT_FALSE(guard.firstChallenge(second));
}

TEST(PasscodeGuard, TheHostIsAskedAFewTimesAMinutePerPhone) {
    struct Ask {
        std::uint32_t phone;
        double at;
        bool allowed;
    };
    const double refill = PasscodeGuard::kRefillSeconds;
    const Ask asks[] = {
        {1, 0.0, true},
        {1, 0.0, true},
        {1, 0.0, true},  // the full allowance
        {1, 0.0, false},
        {1, 1.0, false},  // used up
        {2, 1.0, true},   // another phone has its own
        {1, 1.0 + refill, true},
        {1, 1.0 + refill, false},  // one comes back each refill time
        {1, 1.0 + 10 * refill, true},
        {1, 1.0 + 10 * refill, true},
        {1, 1.0 + 10 * refill, true},
        {1, 1.0 + 10 * refill, false},  // never more than the full allowance
        {1, 0.5, false},                // a clock that went back refills nothing
        {3, 100 * refill, true},
        {3, 0.0, true},  // ... nor takes away what is left
    };
    PasscodeGuard guard;
    int step = 0;
    for (const Ask& a : asks) EXPECT_EQ(guard.mayAskHost(phoneId(a.phone), a.at), a.allowed) << "ask " << step++;
}

TEST(PasscodeGuard, AnEnteredPasscodeRefillsThePhonesAllowance) {
    PasscodeGuard guard;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(guard.mayAskHost(phoneId(7), 0.0));
    ASSERT_FALSE(guard.mayAskHost(phoneId(7), 0.0));
    guard.passcodeEntered(phoneId(7));
    EXPECT_TRUE(guard.mayAskHost(phoneId(7), 0.0));
}

// A phone flood cannot grow the table: the phone asked about longest ago
// makes room, and comes back with a full allowance.
TEST(PasscodeGuard, TheTableKeepsABoundedNumberOfPhones) {
    PasscodeGuard guard;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(guard.mayAskHost(phoneId(1), 0.0));
    ASSERT_FALSE(guard.mayAskHost(phoneId(1), 0.0));
    for (std::uint32_t phone = 2; phone < 2 + PasscodeGuard::kTrackedPhones - 1; ++phone)
        ASSERT_TRUE(guard.mayAskHost(phoneId(phone), 1.0));
    // Phone 1 is still tracked (the table is just full): still used up.
    EXPECT_FALSE(guard.mayAskHost(phoneId(1), 1.5));
    // One more phone pushes out the one asked about longest ago: phone 2,
    // at 1.0 (phone 1 was asked again at 1.5).
    ASSERT_TRUE(guard.mayAskHost(phoneId(100), 2.0));
    EXPECT_FALSE(guard.mayAskHost(phoneId(1), 2.0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(guard.mayAskHost(phoneId(2), 2.0)) << i;  // forgotten: full again
}

}  // namespace
}  // namespace lumox
