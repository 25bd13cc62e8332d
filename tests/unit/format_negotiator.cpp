// The capture format negotiation on its own: the menu choice, the formats
// offered for it, the portrait menu and when a changed format is asked again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/wire.h"
#include "engine/format_negotiator.h"

namespace lumox {
namespace {

using Formats = std::vector<VideoFormat>;

// Lays out a hello message as a 12-byte head (4 + 2 + 1 + 1 zero bytes, then the 4-byte entry
// count) followed by 12 bytes per format: width, height, rate. Two formats therefore make 36
// bytes, the size given to the writer.
std::vector<std::uint8_t> helloWith(const Formats& formats) {
    wire::Writer w(12 + formats.size() * 12);
    w.u32(0).u16(0).u8(0).u8(0).u32(std::uint32_t(formats.size()));
    for (const VideoFormat& f : formats) w.u32(f.width).u32(f.height).f32(f.fps);
    return std::vector<std::uint8_t>(w.data(), w.data() + w.size());
}

// Goes through the byte form, so the entries are parsed and filtered by replaceFormats itself; a
// test can thus load entries that are then left out.
void load(FormatNegotiator& negotiator, const Formats& formats) {
    const auto hello = helloWith(formats);
    negotiator.replaceFormats(hello.data(), hello.size());
}

TEST(FormatNegotiatorTest, AChosenMenuSizeReplacesTheTargetSize) {
    struct Case {
        std::int32_t menuIndex;
        VideoFormat expected;
    };
    // The target asks for 640 x 360; only menu sizes 1 to 10 override it.
    const Case cases[] = {
        {0, {640, 360, 30}},    {1, {640, 360, 30}},  {4, {1280, 720, 30}}, {6, {1920, 1080, 30}},
        {10, {1080, 1920, 30}}, {11, {640, 360, 30}}, {-1, {640, 360, 30}},
    };
    FormatNegotiator negotiator;
    // Every expected size is in this list, and 1920 x 1080 comes first, so an answer that merely
    // took the first entry would fail most rows.
    load(negotiator, {{1920, 1080, 30}, {640, 360, 30}, {1080, 1920, 30}, {1280, 720, 30}});
    // One negotiator serves all rows, so each choice must undo the one before: 11 after 10 has to
    // fall back to 640 x 360, not stay at 1080 x 1920.
    for (const Case& c : cases) {
        negotiator.choose(c.menuIndex);
        const VideoFormat got = negotiator.wanted(VideoFormat{640, 360, 30.0f});
        EXPECT_EQ(got.width, c.expected.width) << "menu " << c.menuIndex;
        EXPECT_EQ(got.height, c.expected.height) << "menu " << c.menuIndex;
    }
}

TEST(FormatNegotiatorTest, OffersTheChosenSizeAtTwoRatesOnly) {
    EXPECT_TRUE(FormatNegotiator::offeredFor(0).empty());
    EXPECT_TRUE(FormatNegotiator::offeredFor(11).empty());
    EXPECT_TRUE(FormatNegotiator::offeredFor(-3).empty());
    const Formats first = FormatNegotiator::offeredFor(1);
    // Asserted, not expected, because the lines below index both entries.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].width, 640u);
    EXPECT_EQ(first[0].height, 360u);
    EXPECT_FLOAT_EQ(first[0].fps, 30.0f);
    EXPECT_FLOAT_EQ(first[1].fps, 60.06f);
    const Formats last = FormatNegotiator::offeredFor(10);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1].width, 1080u);
    EXPECT_EQ(last[1].height, 1920u);
}

TEST(FormatNegotiatorTest, PortraitSizesNeedADriverAndAPortraitFormat) {
    // Positions in this text are the menu indexes: "Automatic" is 0, 1280 x 720 is 4 and 3840 x
    // 2160 is 8, so the two portrait sizes added below become 9 and 10.
    const std::string landscapeMenu =
        "Automatic/640 x 360/640 x 480/960 x 540/1280 x 720/1280 x 960/1920 x 1080/2560 x 1440/3840 x 2160";
    FormatNegotiator negotiator;
    load(negotiator, {{1280, 720, 30}});
    EXPECT_EQ(negotiator.menu(true), landscapeMenu);
    // One portrait format brings in both portrait sizes, though 1080 x 1920 is not loaded: the
    // menu does not list only what the phone offers.
    load(negotiator, {{1280, 720, 30}, {720, 1280, 30}});
    EXPECT_EQ(negotiator.menu(false), landscapeMenu);
    EXPECT_EQ(negotiator.menu(true), landscapeMenu + "/720 x 1280/1080 x 1920");
}

TEST(FormatNegotiatorTest, OnlyAChangeBeyondHalfAFrameIsAskedAgain) {
    struct Case {
        const char* what;
        VideoFormat wanted;
        bool asked;
    };
    // 30.5 - 30.0 is exactly 0.5 in floating point, so the second row tests the limit itself: the
    // difference must exceed it. Any change of width or height counts.
    const Case cases[] = {
        {"the same format", {1280, 720, 30.0f}, false},    {"a rate 0.5 away", {1280, 720, 30.5f}, false},
        {"a rate further away", {1280, 720, 30.6f}, true}, {"another width", {1920, 720, 30.0f}, true},
        {"another height", {1280, 960, 30.0f}, true},
    };
    for (const Case& c : cases) {
        // A fresh negotiator per row, since an accepted change becomes the requested format and
        // would shift the baseline of the next row.
        FormatNegotiator negotiator;
        negotiator.setRequested(VideoFormat{1280, 720, 30.0f});
        EXPECT_EQ(negotiator.follow(c.wanted), c.asked) << c.what;
        const VideoFormat now = negotiator.requested();
        // A refused change must leave the request as it was. Small drifts are thus measured from
        // the last format asked for and cannot add up unnoticed.
        const VideoFormat expected = c.asked ? c.wanted : VideoFormat{1280, 720, 30.0f};
        EXPECT_EQ(now.width, expected.width) << c.what;
        EXPECT_EQ(now.height, expected.height) << c.what;
        EXPECT_FLOAT_EQ(now.fps, expected.fps) << c.what;
    }
}

// A hello entry the engine may not ask for is left out of the list: with a
// usable 640 x 360 beside it, a target of the entry's own size (1280 x 720
// where the entry has none) never gets the entry.
TEST(FormatNegotiatorTest, EntriesNoSlotCanHoldOrWithoutARateAreSkipped) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        VideoFormat entry;
        bool kept;
    };
    // The wrapping row matters because 65536 x 65537 is 65536 modulo 2^32, far below 3840 x 2160 =
    // 8294400: an area computed in 32 bits would let it pass.
    const Case cases[] = {
        {"65536 x 65536 at NaN", {65536, 65536, kNaN}, false},
        {"the largest a slot holds", {3840, 2160, 30.0f}, true},
        {"a column more than a slot holds", {3841, 2160, 30.0f}, false},
        {"a size whose area wraps 32 bits", {65536, 65537, 30.0f}, false},
        {"zero width", {0, 720, 30.0f}, false},
        {"zero height", {1280, 0, 30.0f}, false},
        {"zero rate", {1280, 720, 0.0f}, false},
        {"negative rate", {1280, 720, -30.0f}, false},
        {"infinite rate", {1280, 720, kInfinity}, false},
        {"NaN rate", {1280, 720, kNaN}, false},
        {"an ordinary entry", {1280, 720, 29.97f}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatNegotiator::usable(c.entry), c.kept) << c.what;
        FormatNegotiator negotiator;
        // The entry comes first and a usable one follows, so there is a valid answer even when the
        // entry is dropped.
        load(negotiator, {c.entry, {640, 360, 30.0f}});
        const bool sized = c.entry.width != 0 && c.entry.height != 0;
        const VideoFormat target{sized ? c.entry.width : 1280u, sized ? c.entry.height : 720u, 30.0f};
        const VideoFormat got = negotiator.wanted(target);
        EXPECT_TRUE(FormatNegotiator::usable(got)) << c.what;
        // NaN never equals itself, so a NaN entry that slipped through would go unnoticed without
        // the isnan pair.
        const bool isEntry = got.width == c.entry.width && got.height == c.entry.height &&
                             (got.fps == c.entry.fps || (std::isnan(got.fps) && std::isnan(c.entry.fps)));
        // Checks both directions: a kept entry must win for its own size, even at 29.97 against a
        // target of 30, and a dropped one must not appear.
        EXPECT_EQ(isEntry, c.kept) << c.what;
    }
}

}  // namespace
}  // namespace lumox
