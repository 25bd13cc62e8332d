// Camera controls and the choice of the capture format, checked through the
// messages an instance sends over its current link.
#include <gtest/gtest.h>

#include <cstring>

#include "common/wire.h"
#include "connection/phone_registry.h"
#include "engine/engine_context.h"
#include "engine/engine_instance.h"
#include "engine/format_negotiator.h"
#include "recording_link.h"

namespace lumox {
namespace {

using Formats = std::vector<VideoFormat>;

// Calls the chooser directly, without an engine or link, so every row depends only on its list and
// target. The order of entries matters in none of the ratio rows: 640 x 360 is 1.78, which 640 x
// 480 (1.33) misses, so the answer is 1280 x 720 although 640 x 480 is nearer in size.
TEST(WantedFormatTest, FollowsTheTolerancesAndFallbacks) {
    struct Case {
        const char* what;
        Formats formats;
        std::uint32_t width, height;
        float fps;
        VideoFormat expected;
    };
    const Formats sixteenNine{{640, 480, 30}, {1280, 720, 30}, {1920, 1080, 30}};
    // Where no ratio fits, 640 x 480 competes by width with the listed entries. For a target of
    // 1280 it is 640 away, which beats 300 (980 away) but loses to 1200 (80 away). In the 59.5 row
    // 60 is the nearer rate, yet 30 is expected, because a distance of exactly 0.5 does not
    // qualify.
    const Case cases[] = {
        {"smallest entry with the target ratio", sixteenNine, 640, 360, 30, {1280, 720, 30}},
        {"only 4:3 is accepted at the last tolerance", {{640, 480, 30}}, 640, 360, 30, {640, 480, 30}},
        {"empty list", {}, 640, 360, 30, {640, 480, 30}},
        {"exact size", sixteenNine, 1920, 1080, 30, {1920, 1080, 30}},
        {"larger than every entry: largest area with the ratio", sixteenNine, 3840, 2160, 30, {1920, 1080, 30}},
        {"no ratio fits: nearest width", {{100, 1000, 30}, {300, 3000, 30}}, 1280, 720, 30, {640, 480, 30}},
        {"no ratio fits: a nearer width than 640 wins", {{1200, 100, 30}}, 1280, 720, 30, {1200, 100, 30}},
        {"rate nearest the output's", {{1280, 720, 30}, {1280, 720, 60}}, 1280, 720, 60, {1280, 720, 60}},
        {"rate 0.5 away is not taken", {{1280, 720, 30}, {1280, 720, 60}}, 1280, 720, 59.5f, {1280, 720, 30}},
        {"zero target height uses ratio 1.33", {{640, 480, 30}, {1280, 720, 30}}, 0, 0, 30, {640, 480, 30}},
    };
    for (const Case& c : cases) {
        const VideoFormat got = chooseWantedFormat(c.formats, c.width, c.height, c.fps);
        EXPECT_EQ(got.width, c.expected.width) << c.what;
        EXPECT_EQ(got.height, c.expected.height) << c.what;
        EXPECT_FLOAT_EQ(got.fps, c.expected.fps) << c.what;
    }
}

// Builds the hello the engine parses: a 12-byte head with the entry count at offset 8, then 12
// bytes for each format (width, height, rate). One format therefore gives 24 bytes. The first word
// stays zero because the tests hand the bytes straight to OnPhoneHello.
std::vector<std::uint8_t> helloWith(const Formats& formats, std::uint8_t flags = 0) {
    wire::Writer w(12 + formats.size() * 12);
    w.u32(0).u16(0).u8(flags).u8(0).u32(std::uint32_t(formats.size()));
    for (const VideoFormat& f : formats) w.u32(f.width).u32(f.height).f32(f.fps);
    std::vector<std::uint8_t> bytes(w.data(), w.data() + w.size());
    return bytes;
}

// An instance (not 0, so no discovery sources) connected through a recording link.
class ConnectedInstance : public ::testing::Test {
protected:
    // The hello itself makes the engine send messages, so the baseline is taken after it;
    // otherwise they would be counted among the messages a test provokes.
    void SetUp() override {
        auto hello = helloWith({{1280, 720, 30}});
        engine.OnPhoneHello(link, hello.data(), hello.size());
        baseline = link.messages().size();
    }
    // Works on one copy of the recorded list, so both iterators belong to the same container.
    std::vector<std::vector<std::uint8_t>> sentSinceHello() {
        auto all = link.messages();
        return {all.begin() + std::ptrdiff_t(baseline), all.end()};
    }

    EngineContext context;
    Engine engine{1, 2, context.shares()};
    test::RecordingLink link;
    std::size_t baseline = 0;
};

// Reads the whole recording, since this status goes out during SetUp and lies before the baseline.
// The status must be the last message the hello causes. Its first word packs type 0x1A with length
// 0x10, the 16 bytes checked above it.
TEST_F(ConnectedInstance, HelloSendsTheInUseStatusZero) {
    const auto all = link.messages();
    ASSERT_FALSE(all.empty());
    const auto& status = all.back();
    ASSERT_EQ(status.size(), 16u);
    EXPECT_EQ(wire::loadU32(status.data()), 0x1A000010u);
    EXPECT_EQ(wire::loadU32(status.data() + 4), 2u);   // instance count
    EXPECT_EQ(wire::loadU32(status.data() + 8), 1u);   // instance index
    EXPECT_EQ(wire::loadU32(status.data() + 12), 0u);  // just connected
}

// The third word depends on the code: 2 ignores the value and sends 0, 4 sends the integer's bits
// unchanged, and 11 turns 0 into 2. Codes 7 and 8 both send value / 10000 as a float, so 12345
// becomes 1.2345, but they differ below zero: -5 gives -1.0 for 7 and -0.0005 for 8.
TEST_F(ConnectedInstance, ButtonEventsEncodeTheirValuePerCode) {
    struct Case {
        std::int32_t code, value;
        bool sent;
        std::uint32_t expectedBits;
    };
    const Case cases[] = {
        {2, 99, true, 0},
        {4, -7, true, std::uint32_t(-7)},
        {7, -5, true, wire::floatToBits(-1.0f)},
        {7, 12345, true, wire::floatToBits(float(12345) / 10000.0f)},
        {8, -5, true, wire::floatToBits(float(-5) / 10000.0f)},
        {11, 0, true, 2},
        {1, 5, false, 0},
        {12, 5, false, 0},
        {13, 5, false, 0},
        {15, 5, false, 0},
    };
    // All rows share one engine and link, so the count is taken again before each event; a silent
    // code must leave it unchanged and a sent one must add exactly one message.
    for (const Case& c : cases) {
        const std::size_t before = link.messages().size();
        engine.buttonEvent(c.code, c.value);
        const auto all = link.messages();
        if (!c.sent) {
            EXPECT_EQ(all.size(), before) << "code " << c.code;
            continue;
        }
        ASSERT_EQ(all.size(), before + 1) << "code " << c.code;
        const auto& m = all.back();
        ASSERT_EQ(m.size(), 12u);
        EXPECT_EQ(wire::loadU32(m.data()), 0x1000000Cu);
        EXPECT_EQ(std::int32_t(wire::loadU32(m.data() + 4)), c.code);
        EXPECT_EQ(wire::loadU32(m.data() + 8), c.expectedBits) << "code " << c.code;
    }
}

// Floats are compared as bit patterns, so the arguments must arrive exactly, without scaling or
// clamping. The two headers differ in length as well as type: 16 bytes for three arguments, 12 for
// two.
TEST_F(ConnectedInstance, FocusMessagesCarryTheHostsArguments) {
    engine.focus(0.25f, 0.75f, 0xAB);
    engine.focusDistance(3, 1.5f);
    const auto sent = sentSinceHello();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].size(), 16u);
    EXPECT_EQ(wire::loadU32(sent[0].data()), 0x12000010u);
    EXPECT_EQ(wire::loadU32(sent[0].data() + 4), wire::floatToBits(0.25f));
    EXPECT_EQ(wire::loadU32(sent[0].data() + 8), wire::floatToBits(0.75f));
    EXPECT_EQ(wire::loadU32(sent[0].data() + 12), 0xABu);
    ASSERT_EQ(sent[1].size(), 12u);
    EXPECT_EQ(wire::loadU32(sent[1].data()), 0x1900000Cu);
    EXPECT_EQ(wire::loadU32(sent[1].data() + 4), 3u);
    EXPECT_EQ(wire::loadU32(sent[1].data() + 8), wire::floatToBits(1.5f));
}

// The output callbacks reuse codes 4 and 2 of the button events. The flag's value is carried here,
// whereas buttonEvent with code 2 sends 0 whatever value it is given.
TEST_F(ConnectedInstance, DriverControlsGoOutAsControlEvents) {
    engine.OnOutputValue(77);
    engine.OnOutputFlag(1);
    const auto sent = sentSinceHello();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(wire::loadU32(sent[0].data() + 4), 4u);
    EXPECT_EQ(wire::loadU32(sent[0].data() + 8), 77u);
    EXPECT_EQ(wire::loadU32(sent[1].data() + 4), 2u);
    EXPECT_EQ(wire::loadU32(sent[1].data() + 8), 1u);
}

// The link object still exists and records, so an empty result means the engine stopped using it.
// Code 2 is one that is sent while connected, which makes its silence here meaningful. The
// disconnect comes after the baseline, so it must send nothing either.
TEST_F(ConnectedInstance, NothingIsSentAfterTheLinkIsGone) {
    engine.OnPhoneDisconnected();
    engine.buttonEvent(2, 0);
    engine.focus(0, 0, 0);
    engine.OnOutputValue(1);
    EXPECT_TRUE(sentSinceHello().empty());
}

TEST(FormatMenuTest, PortraitEntriesNeedACapableDriver) {
    EngineContext context;
    Engine engine{1, 2, context.shares()};
    test::RecordingLink link;
    auto hello = helloWith({{720, 1280, 30}, {1280, 720, 30}});
    engine.OnPhoneHello(link, hello.data(), hello.size());
    // Not opened: no section is mapped, so no portrait entries.
    EXPECT_EQ(engine.formatMenu(),
              "Automatic/640 x 360/640 x 480/960 x 540/1280 x 720/1280 x 960/1920 x 1080/2560 x 1440/3840 x 2160");
}

TEST(HelloFormatsTest, ACountBeyondTheMessageReadsOnlyWhatArrived) {
    EngineContext context;
    Engine engine{1, 2, context.shares()};
    test::RecordingLink link;
    auto hello = helloWith({{1920, 1080, 30}});
    wire::storeU32(hello.data() + 8, 1000000);  // claims far more entries than sent
    engine.OnPhoneHello(link, hello.data(), hello.size());
    engine.setActive(true);  // target 1280 x 720: only the one real entry can answer
    EXPECT_EQ(engine.wantedFormat().width, 1920u);
    EXPECT_EQ(engine.wantedFormat().height, 1080u);
}

TEST(HelloFormatsTest, AnEmptyListFallsBackTo640x480) {
    EngineContext context;
    Engine engine{1, 2, context.shares()};
    test::RecordingLink link;
    auto hello = helloWith({});
    engine.OnPhoneHello(link, hello.data(), hello.size());
    const VideoFormat wanted = engine.wantedFormat();
    EXPECT_EQ(wanted.width, 640u);
    EXPECT_EQ(wanted.height, 480u);
    EXPECT_FLOAT_EQ(wanted.fps, 30.0f);
}

TEST(RegistrySelectionTest, MatchesExactIdTextOfSelectableKinds) {
    PhoneRegistry registry;
    // The id text comes from the first four bytes, lowest first, so b3 = 1 adds 16777216 to 42.
    // The 9 in the fifth byte does not show in the text.
    auto idWith = [](std::uint8_t a, std::uint8_t b3) {
        std::uint8_t bytes[16] = {a, 0, 0, b3, 9};
        return PhoneId::fromBytes(bytes);
    };
    registry.addAdbPhone(idWith(0x2A, 1), 2, "other", 5000);   // idText 16777258
    registry.addAdbPhone(idWith(0x2B, 0), 3, "kind 3", 5001);  // 43, not selectable
    registry.addAdbPhone(idWith(0x2A, 0), 7, "target", 5002);  // 42
    EXPECT_EQ(registry.findSelectable("42"), idWith(0x2A, 0));
    // Both strings would parse to 42 as numbers; they must miss because the text itself is
    // compared.
    EXPECT_FALSE(registry.findSelectable("042"));
    EXPECT_FALSE(registry.findSelectable("+42"));
    EXPECT_FALSE(registry.findSelectable("43"));
    EXPECT_EQ(registry.findSelectable("16777258"), idWith(0x2A, 1));
    registry.clear();
}

}  // namespace
}  // namespace lumox
