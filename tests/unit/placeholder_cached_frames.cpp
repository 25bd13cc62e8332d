// The placeholder's frames once the animation has gone round are the ones kept
// from the first round: they must be the very bytes a fresh conversion gives,
// in every format, at odd sizes, in both row orders, and never those kept for
// the format or size before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/engine_limits.h"
#include "output/gif_decoder.h"
#include "output/placeholder.h"
#include "platform/resources.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSlotBytes = kLargestFrameBytes;

std::size_t animationFrames() {
    static const std::size_t count =
        GifDecoder::decode(platform::resourceBytes(platform::kLoadingAnimationResource)).frames.size();
    return count;
}

struct Slots {
    Bytes slot0 = Bytes(kSlotBytes);
    Bytes slot1 = Bytes(kSlotBytes);
    // Other bytes before every picture, so a copy that leaves anything of
    // the slot as it was shows.
    void dirty(std::uint8_t value) {
        std::memset(slot0.data(), value, slot0.size());
        std::memset(slot1.data(), value, slot1.size());
    }
};

Slots& slots() {
    static Slots s;
    return s;
}

// One round of the animation as `placeholder` shows it, each picture handed
// to `check` with its number in the round. The process-wide frame counter
// moves one a picture, so a round starts at the same frame whichever
// placeholder drew the round before.
template <typename Check>
void oneRound(Placeholder& placeholder, std::uint8_t dirt, Check check) {
    for (std::size_t i = 0; i < animationFrames(); ++i) {
        slots().dirty(dirt);
        const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
        ASSERT_TRUE(frame.bytes && frame.byteCount > 0) << "picture " << i;
        if (frame.bytes == slots().slot0.data() || frame.bytes == slots().slot1.data()) {
            EXPECT_EQ(frame.bytes[frame.byteCount], dirt) << "written past the frame";
        }
        check(i, frame);
    }
}

TEST(PlaceholderCachedFrames, SameBytesAsAFreshConversion) {
    struct Case {
        int width, height, format;
    };
    // One placeholder goes through every case in turn, so each case also
    // follows a different format or size: 640 x 360 and 360 x 640 have the
    // same byte count, 333 x 201 and 333 x -201 differ only in row order.
    const std::vector<Case> cases = {
        {640, 360, 1}, {360, 640, 1}, {333, 201, 0}, {333, -201, 0}, {641, -359, 0}, {333, 201, 1},   {333, 201, 2},
        {641, 359, 2}, {2, 2, 2},     {333, 201, 3}, {333, -201, 3}, {641, 359, 3},  {1280, -720, 0}, {1280, 720, 1},
    };
    ASSERT_GT(animationFrames(), 1u);
    Placeholder kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        // A placeholder that has never drawn this format converts every frame.
        Placeholder fresh;
        fresh.rebuildCanvas(c.width, c.height, pixelFormatOf(c.format));
        std::vector<Bytes> expected;
        oneRound(fresh, 0x5A, [&](std::size_t, const Placeholder::Frame& frame) {
            expected.emplace_back(frame.bytes, frame.bytes + frame.byteCount);
        });
        ASSERT_EQ(expected.size(), animationFrames());
        // The animation moves (where the canvas shows it): the copies must
        // not be one picture over and over.
        if (c.width >= 300) {
            EXPECT_FALSE(expected.front() == expected[expected.size() / 2]);
        }

        kept.rebuildCanvas(c.width, c.height, pixelFormatOf(c.format));
        // The first round converts (into the slot of the format) and keeps,
        // the next ones hand the kept frames over; the slots hold other bytes
        // each round.
        for (const std::uint8_t dirt : {0xA5, 0x33, 0x00}) {
            oneRound(kept, dirt, [&](std::size_t i, const Placeholder::Frame& frame) {
                if (dirt == 0xA5) {
                    EXPECT_EQ(frame.bytes, c.format == 0 ? slots().slot0.data() : slots().slot1.data());
                }
                const Bytes& want = expected[i];
                EXPECT_TRUE(std::size_t(frame.byteCount) == want.size() &&
                            std::memcmp(frame.bytes, want.data(), want.size()) == 0)
                    << "round with slots of " << int(dirt) << ", picture " << i;
            });
        }
    }
}

// The second round comes from the kept frames, not from a conversion; once
// they are let go (a phone streams) the next round is converted again.
TEST(PlaceholderCachedFrames, ForgottenFramesAreConvertedAgain) {
    Placeholder placeholder;
    placeholder.rebuildCanvas(640, 360, PixelFormat::kYuy2);
    std::vector<Bytes> expected;
    const auto same = [&](std::size_t i, const Placeholder::Frame& frame) {
        return std::size_t(frame.byteCount) == expected[i].size() &&
               std::memcmp(frame.bytes, expected[i].data(), expected[i].size()) == 0;
    };
    oneRound(placeholder, 0x11, [&](std::size_t, const Placeholder::Frame& frame) {
        EXPECT_EQ(frame.bytes, slots().slot1.data());
        expected.emplace_back(frame.bytes, frame.bytes + frame.byteCount);
    });
    oneRound(placeholder, 0x22, [&](std::size_t i, const Placeholder::Frame& frame) {
        EXPECT_NE(frame.bytes, slots().slot1.data()) << "picture " << i << " was converted again";
        EXPECT_TRUE(same(i, frame)) << "picture " << i;
    });
    placeholder.forgetKeptFrames();
    oneRound(placeholder, 0x33, [&](std::size_t i, const Placeholder::Frame& frame) {
        EXPECT_EQ(frame.bytes, slots().slot1.data()) << "picture " << i << " was still kept";
        EXPECT_TRUE(same(i, frame)) << "picture " << i;
    });
}

}  // namespace
}  // namespace lumox
