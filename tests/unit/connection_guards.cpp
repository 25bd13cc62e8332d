// The engine core's inbound gate on its own: what it lets through of each
// message kind, depending on whether the link is current, being taken down or
// another one, and which refusals end the connection.
#include "engine/connection_guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/messages.h"
#include "engine/current_link.h"
#include "phone_message.h"
#include "recording_link.h"

namespace lumox {
namespace {

// A link that counts how often the gate ends its connection.
class ClosingLink final : public test::RecordingLink {
public:
    void Close() override { ++closes; }
    std::atomic<int> closes{0};
};

enum class Where { kCurrent, kOther, kNone };

struct GateCase {
    const char* name;
    std::uint8_t type;
    Where current;  // whether the link under test is current, another link is, or none
    bool admitted;
};

std::vector<std::uint8_t> messageOf(std::uint8_t type) {
    return test::phoneMessage(type, type == msg::kHello ? 24 : 16, 0x11);
}

TEST(ConnectionGuards, TheFirstMessageOfEachKindPerState) {
    const GateCase cases[] = {
        // The stream's messages count only on the current link.
        {"stream active, current", msg::kStreamActive, Where::kCurrent, true},
        {"stream active, another current", msg::kStreamActive, Where::kOther, false},
        {"stream active, none current", msg::kStreamActive, Where::kNone, false},
        {"video, current", msg::kVideoPacket, Where::kCurrent, true},
        {"video, another current", msg::kVideoPacket, Where::kOther, false},
        {"stream stop, current", msg::kStreamStop, Where::kCurrent, true},
        {"stream stop, none current", msg::kStreamStop, Where::kNone, false},
        // A first hello, a first challenge and a first notice pass wherever.
        {"hello, none current", msg::kHello, Where::kNone, true},
        {"hello, current", msg::kHello, Where::kCurrent, true},
        {"challenge, other current", msg::kPasscodeChallenge, Where::kOther, true},
        {"notice 16, none current", msg::kNotice16, Where::kNone, true},
        {"notice 25, current", msg::kNotice25, Where::kCurrent, true},
        // What the gate does not know passes.
        {"ping, none current", 0x03, Where::kNone, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentLink currentLink;
        ConnectionGuards guards(currentLink);
        ClosingLink link;
        ClosingLink other;
        if (c.current == Where::kCurrent) {
            ASSERT_TRUE(currentLink.adopt(link));
        } else if (c.current == Where::kOther) {
            ASSERT_TRUE(currentLink.adopt(other));
        }
        guards.connectionStarted(link);
        const std::vector<std::uint8_t> m = messageOf(c.type);
        EXPECT_EQ(guards.admit(link, c.type, m.data(), m.size()), c.admitted);
        EXPECT_EQ(link.closes.load(), 0);  // a refused stream message leaves the connection up
    }
}

TEST(ConnectionGuards, ASecondChallengeEndsTheConnectionUntilANewOne) {
    CurrentLink currentLink;
    ConnectionGuards guards(currentLink);
    ClosingLink link;
    const std::vector<std::uint8_t> m = messageOf(msg::kPasscodeChallenge);
    guards.connectionStarted(link);
    EXPECT_TRUE(guards.admit(link, msg::kPasscodeChallenge, m.data(), m.size()));
    EXPECT_EQ(link.closes.load(), 0);
    EXPECT_FALSE(guards.admit(link, msg::kPasscodeChallenge, m.data(), m.size()));
    EXPECT_EQ(link.closes.load(), 1);
    // The next connection on the link is answered once again.
    guards.connectionStarted(link);
    EXPECT_TRUE(guards.admit(link, msg::kPasscodeChallenge, m.data(), m.size()));
    EXPECT_EQ(link.closes.load(), 1);
}

TEST(ConnectionGuards, ARepeatedHelloCountsOnlyWhenItsLinkIsNotCurrent) {
    CurrentLink currentLink;
    ConnectionGuards guards(currentLink);
    ClosingLink link;
    guards.connectionStarted(link);
    const std::vector<std::uint8_t> hello = messageOf(msg::kHello);
    EXPECT_TRUE(guards.admit(link, msg::kHello, hello.data(), hello.size()));
    ASSERT_TRUE(currentLink.adopt(link));
    // The same hello again changes nothing while its link is current ...
    EXPECT_FALSE(guards.admit(link, msg::kHello, hello.data(), hello.size()));
    // ... but a changed one is acted upon.
    std::vector<std::uint8_t> changed = hello;
    changed[12] = 0x22;
    EXPECT_TRUE(guards.admit(link, msg::kHello, changed.data(), changed.size()));
    // After a stream stop let the link go, the same hello brings it back.
    currentLink.clear();
    EXPECT_TRUE(guards.admit(link, msg::kHello, changed.data(), changed.size()));
    EXPECT_EQ(link.closes.load(), 0);
}

TEST(ConnectionGuards, AFloodOfHellosEndsTheConnection) {
    CurrentLink currentLink;
    ConnectionGuards guards(currentLink);
    ClosingLink link;
    guards.connectionStarted(link);
    // Far more than the allowance, each one new; however slowly the loop
    // runs, it cannot earn back this many.
    const int hellos = 4 * int(HelloGuard::kHellosPerConnection);
    int admitted = 0;
    for (int i = 0; i < hellos && link.closes.load() == 0; ++i) {
        std::vector<std::uint8_t> hello = messageOf(msg::kHello);
        hello[12] = std::uint8_t(i);
        if (guards.admit(link, msg::kHello, hello.data(), hello.size())) ++admitted;
    }
    EXPECT_EQ(link.closes.load(), 1);
    EXPECT_GE(admitted, int(HelloGuard::kHellosPerConnection));
    EXPECT_LT(admitted, hellos);
}

TEST(ConnectionGuards, NoticesBeyondTheAllowanceAndRepeatsAreDropped) {
    CurrentLink currentLink;
    ConnectionGuards guards(currentLink);
    ClosingLink link;
    guards.connectionStarted(link);
    const std::vector<std::uint8_t> notice = messageOf(msg::kNotice19);
    EXPECT_TRUE(guards.admit(link, msg::kNotice19, notice.data(), notice.size()));
    // The identical notice right after it is dropped; another type passes.
    EXPECT_FALSE(guards.admit(link, msg::kNotice19, notice.data(), notice.size()));
    const std::vector<std::uint8_t> other = messageOf(msg::kNotice20);
    EXPECT_TRUE(guards.admit(link, msg::kNotice20, other.data(), other.size()));
    // Many different notices: the burst passes, what finds it used up does not.
    const int notices = 20 * int(NoticeLimiter::kBurst);
    int admitted = 0;
    for (int i = 0; i < notices; ++i) {
        std::vector<std::uint8_t> m = messageOf(msg::kNotice21);
        wire::storeU32(m.data() + 8, std::uint32_t(i));
        if (guards.admit(link, msg::kNotice21, m.data(), m.size())) ++admitted;
    }
    EXPECT_GE(admitted, int(NoticeLimiter::kBurst) - 2);
    EXPECT_LT(admitted, notices);
    EXPECT_EQ(link.closes.load(), 0);  // dropped notices never end the connection
}

TEST(ConnectionGuards, ALinkBeingTakenDownIsNotAccepted) {
    CurrentLink currentLink;
    ConnectionGuards guards(currentLink);
    ClosingLink link;
    ClosingLink other;
    EXPECT_TRUE(guards.accepts(link));
    ASSERT_TRUE(currentLink.adopt(link));
    currentLink.retire({&link});
    EXPECT_FALSE(guards.accepts(link));
    EXPECT_TRUE(guards.accepts(other));
    currentLink.forget({&link});
    EXPECT_TRUE(guards.accepts(link));
}

TEST(ConnectionGuards, StreamingOnTheCurrentLinkMeetsTheStreamStartWatch) {
    struct Case {
        const char* name;
        std::uint8_t type;
        bool current;
        bool overdue;
    };
    const Case cases[] = {
        {"stream active on the current link", msg::kStreamActive, true, false},
        {"video on the current link", msg::kVideoPacket, true, false},
        {"stream stop does not count as streaming", msg::kStreamStop, true, true},
        {"stream active on a link not current", msg::kStreamActive, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentLink currentLink;
        ConnectionGuards guards(currentLink);
        ClosingLink link;
        guards.connectionStarted(link);
        if (c.current) {
            ASSERT_TRUE(currentLink.adopt(link));
        }
        guards.streamStart().requested(link, 0.0);
        const std::vector<std::uint8_t> m = messageOf(c.type);
        guards.admit(link, c.type, m.data(), m.size());
        const Link* late = guards.streamStart().overdue(StreamStartWatch::kStreamStartSeconds + 1.0);
        EXPECT_EQ(late == &link, c.overdue);
    }
}

}  // namespace
}  // namespace lumox
