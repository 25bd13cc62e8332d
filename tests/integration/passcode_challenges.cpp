// How an instance answers passcode challenges: once per connection, asking the
// host only a few times a minute per phone however often a phone asks.
#include <gtest/gtest.h>

#include "common/wire.h"
#include "core_fixture.h"
#include "phone_ids.h"
#include "scripted_link.h"
#include "test_core.h"

namespace lumox {
namespace {

using test::ScriptedLink;

constexpr std::uint8_t kPasscode = 0x17;
constexpr std::uint64_t kHash = 0x1122334455667788ull;

class PasscodeChallengeTest : public test::CoreFixture {
protected:
    PasscodeChallengeTest() { notifier.passcodeHash = kHash; }
};

// A phone that repeats its challenge on one connection gets one answer; the
// second challenge ends the connection, and the host was asked once.
TEST_F(PasscodeChallengeTest, ARepeatedChallengeEndsTheConnection) {
    ScriptedLink& link = connect(test::phoneId(1));
    for (std::uint64_t c = 1; c <= 50; ++c) link.post(test::challengeMessage(c * 0x0101));
    link.waitHandled();
    const auto answers = link.sentOfType(kPasscode);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(wire::loadU64(answers[0].data() + 8), kHash ^ 0x0101);
    EXPECT_TRUE(link.closed());
    EXPECT_EQ(notifier.passcodeQueries.load(), 1);
}

// A phone that reconnects and challenges each time gets the host asked only a
// few times; a passcode entered for it lets the host be asked again at once.
TEST_F(PasscodeChallengeTest, TheHostIsAskedAFewTimesAMinutePerPhone) {
    for (int connection = 0; connection < 20; ++connection) {
        ScriptedLink& link = connect(test::phoneId(2));
        link.post(test::challengeMessage(std::uint64_t(connection) + 7));
        link.waitHandled();
    }
    const int asked = notifier.passcodeQueries.load();
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 4);

    // Another phone has its own allowance.
    ScriptedLink& other = connect(test::phoneId(3));
    other.post(test::challengeMessage(99));
    other.waitHandled();
    EXPECT_EQ(notifier.passcodeQueries.load(), asked + 1);
    EXPECT_EQ(other.sentOfType(kPasscode).size(), 1u);

    core.passcodeEntered(test::phoneId(2), false);
    ScriptedLink& again = connect(test::phoneId(2));
    again.post(test::challengeMessage(5));
    again.waitHandled();
    EXPECT_EQ(notifier.passcodeQueries.load(), asked + 2);
    EXPECT_EQ(again.sentOfType(kPasscode).size(), 1u);
}

}  // namespace
}  // namespace lumox
