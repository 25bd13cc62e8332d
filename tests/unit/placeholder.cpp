/*
 * Draws the loading picture and the blank fill into two slot buffers and reads the bytes back, in
 * each of the four formats and at odd, tiny and refused sizes. Size and row order come from
 * rebuildCanvas, which therefore precedes the draws. The expected animation is decoded here from
 * the same resource, and matchingFrames finds which of its frames a picture shows. That search is
 * needed because the frame counter is shared by all Placeholder objects in the process, so the
 * first frame drawn depends on the tests run before.
 */
#include "output/placeholder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine_limits.h"
#include "failing_allocations.h"
#include "output/gif_decoder.h"
#include "platform/resources.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

constexpr std::size_t kSlotBytes = kLargestFrameBytes;
// Room behind the slot, so the check after a frame's end stays inside the buffer even when the
// frame fills the slot.
constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xCD;

struct Slots {
    std::vector<std::uint8_t> slot0 = std::vector<std::uint8_t>(kSlotBytes + kGuard, kGuardByte);
    std::vector<std::uint8_t> slot1 = std::vector<std::uint8_t>(kSlotBytes + kGuard, kGuardByte);
    // Needed before a guard check: a larger frame drawn earlier leaves its pixels where the guard
    // of a smaller one is expected, as when 333 x 201 follows 1280 x 720.
    void reset() {
        std::memset(slot0.data(), kGuardByte, slot0.size());
        std::memset(slot1.data(), kGuardByte, slot1.size());
    }
};

// One pair for the whole process, allocated at first use; a frame's bytes last only until the next
// draw or reset.
Slots& slots() {
    static Slots s;
    return s;
}

// Decoded once and kept, so references to its frames stay valid in every test.
const GifDecodeResult& animation() {
    static const GifDecodeResult result =
        GifDecoder::decode(platform::resourceBytes(platform::kLoadingAnimationResource));
    return result;
}

// Takes the height without its sign and multiplies in 64 bits. Format 2 rounds down at the end:
// 333 x 201 is 66933 pixels, and 200799 / 2 gives 100399 bytes.
std::int64_t frameBytes(int w, int a, int format) {
    const std::int64_t p = std::int64_t(w) * a;
    return format == 0 ? p * 3 : format == 1 ? p * 2 : format == 2 ? p * 3 / 2 : p * 4;
}

// Reads a finished frame back by picture position (y from the top).
class FrameView {
public:
    // The sign of the height gives the row order, and a_ keeps the number of rows.
    FrameView(const std::uint8_t* bytes, int width, int height, int format)
        : bytes_(bytes), w_(width), a_(height < 0 ? -height : height), format_(format), bottomUp_(height < 0) {}

    bool rgb() const { return format_ == 0 || format_ == 3; }

    // Blue, green, red of formats 0 and 3.
    void colour(int x, int y, int out[3]) const {
        // With a height of -360 the top row, y = 0, is row 359 in memory.
        const int memoryRow = bottomUp_ ? a_ - 1 - y : y;
        if (format_ == 0) {
            const std::uint8_t* p = bytes_ + (std::size_t(memoryRow) * w_ + x) * 3;
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
        } else {
            // Format 3 holds red, green and blue in bytes 1 to 3, so they are read backwards to
            // give the same order as format 0; byte 0 is not looked at.
            const std::uint8_t* p = bytes_ + (std::size_t(memoryRow) * w_ + x) * 4;
            out[0] = p[3], out[1] = p[2], out[2] = p[1];
        }
    }
    // Ignores bottomUp_: formats 1 and 2 are expected top-down even for a negative height. Luma is
    // every second byte in format 1 and the leading plane in format 2.
    int luma(int x, int y) const {
        if (format_ == 1) return bytes_[(std::size_t(y) * w_ + x) * 2];
        return bytes_[std::size_t(y) * w_ + x];
    }
    // A level for "black", "text" and comparisons: the green channel or luma.
    int level(int x, int y) const {
        if (!rgb()) return luma(x, y);
        int c[3];
        colour(x, y, c);
        return c[1];
    }

private:
    const std::uint8_t* bytes_;
    int w_, a_, format_;
    bool bottomUp_;
};

// Integer luma in the limited range: black gives 16, and white gives 16 + 55973 / 256 = 234.
int expectedLuma(int red, int green, int blue) { return 16 + (65 * red + 129 * green + 25 * blue + 128) / 256; }

// Which animation frames the box at (ax, ay) shows (clipped to the picture):
// exact colours in formats 0 and 3; in the YUV formats the luma within 1.5 of
// what the colours give on average (the fast bilinear scaler softens edges, so
// single pixels may be further off; another frame is off by far more).
std::vector<int> matchingFrames(const FrameView& view, int w, int a, int ax, int ay, double* bestError = nullptr) {
    std::vector<int> matches;
    double best = 1e9;
    const auto& frames = animation().frames;
    for (int k = 0; k < int(frames.size()); ++k) {
        const GifFrame& f = frames[std::size_t(k)];
        bool same = true;
        std::int64_t errorSum = 0, count = 0;
        for (int y = 0; y < f.height && same; ++y) {
            for (int x = 0; x < f.width && same; ++x) {
                const int px = ax + x, py = ay + y;
                // Parts of the box outside the picture are skipped. At 100 x 60 with the corner at
                // (-16, -70), only columns 16 to 115 and rows 70 to 85 of the animation are
                // compared.
                if (px < 0 || py < 0 || px >= w || py >= a) continue;
                const std::uint8_t* s = &f.pixels[(std::size_t(y) * f.width + x) * 4];
                if (view.rgb()) {
                    int c[3];
                    view.colour(px, py, c);
                    // The decoded pixels start with red and the view's colours with blue, hence
                    // the crossed indices.
                    same = c[0] == s[2] && c[1] == s[1] && c[2] == s[0];
                } else {
                    const int error = std::abs(view.luma(px, py) - expectedLuma(s[0], s[1], s[2]));
                    // A wide limit for single pixels that drops clearly different frames early;
                    // the mean below makes the real decision.
                    same = error <= 120;
                    errorSum += error;
                    ++count;
                }
            }
        }
        // Nothing is counted in formats 0 and 3, so the mean is 0 and the exact comparison
        // decides. A box wholly outside the picture would match every frame.
        const double mean = count ? double(errorSum) / double(count) : 0.0;
        if (same) best = std::min(best, mean);
        if (same && mean <= 1.5) matches.push_back(k);
    }
    // The smallest mean among frames within the pixel limit, even if it is above 1.5, for the
    // failure message; 1e9 if there was none.
    if (bestError) *bestError = best;
    return matches;
}

struct PictureCase {
    int width, height, format;
    // Top left corner of the animation box and first row of the text, from the top of the picture;
    // the corner is negative where the box is cut off.
    int animX, animY, textTop;
};

TEST(PlaceholderTest, PicturesInEveryFormat) {
    const std::vector<PictureCase> cases = {
        {640, 360, 0, 254, 80, 180},  {640, -360, 0, 254, 80, 180}, {1280, 720, 0, 574, 260, 360},
        {333, 201, 0, 100, 0, 100},   {640, 360, 1, 254, 80, 180},  {1280, 720, 1, 574, 260, 360},
        {333, 201, 1, 100, 0, 100},   {640, -360, 1, 254, 80, 180}, {640, 360, 2, 254, 80, 180},
        {640, -360, 2, 254, 80, 180}, {333, 201, 2, 100, 0, 100},   {640, 360, 3, 254, 80, 180},
        {640, -360, 3, 254, 80, 180}, {333, -201, 3, 100, 0, 100},  {100, 60, 1, -16, -70, 30},
        {1, 1, 2, -66, -100, 0},
    };
    // The counter test below relies on this number for its wrap-around.
    ASSERT_EQ(animation().frames.size(), 17u);
    Placeholder placeholder;
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        slots().reset();
        placeholder.rebuildCanvas(c.width, c.height, pixelFormatOf(c.format));
        const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
        const int w = c.width, a = c.height < 0 ? -c.height : c.height;
        ASSERT_EQ(frame.byteCount, frameBytes(w, a, c.format));
        // Format 0 is finished in the first slot; the other formats end up in the second.
        ASSERT_EQ(frame.bytes, c.format == 0 ? slots().slot0.data() : slots().slot1.data());
        for (std::size_t i = 0; i < kGuard; ++i) ASSERT_EQ(frame.bytes[frame.byteCount + i], kGuardByte);

        const FrameView view(frame.bytes, c.width, c.height, c.format);
        // These three check the table itself, not the frame. Halves round down: 333 x 201 gives
        // 166 - 66 = 100, 100 - 100 = 0 and 100.
        EXPECT_EQ(w / 2 - 66, c.animX);
        EXPECT_EQ(a / 2 - 100, c.animY);
        EXPECT_EQ(a / 2, c.textTop);
        // Skipped when the box ends above the picture, as at 1 x 1 where -100 + 86 = -14: no pixel
        // would be compared.
        if (c.animY + 86 > 0) {
            double error = 0;
            EXPECT_FALSE(matchingFrames(view, w, a, c.animX, c.animY, &error).empty()) << "luma off by " << error;
        }

        const int black = view.rgb() ? 0 : 16;
        int textPixels = 0, strayPixels = 0;
        for (int y = 0; y < a; ++y) {
            for (int x = 0; x < w; ++x) {
                // The box ends 14 rows above the text: at 360 rows it covers 80 to 165 and the
                // text 180 to 229. The rows between must be black.
                const bool inAnimation = x >= c.animX && x < c.animX + 132 && y >= c.animY && y < c.animY + 86;
                const bool inText = y >= c.textTop && y < c.textTop + 50;
                const int level = view.level(x, y);
                if (inText && !inAnimation) {
                    // The text's brightest grey is 250, which expectedLuma turns into 230; 228
                    // leaves a little room for the scaler.
                    textPixels += view.rgb() ? level == 250 : level >= 228;
                } else if (!inAnimation) {
                    strayPixels += std::abs(level - black) > 1;
                }
            }
        }
        EXPECT_EQ(strayPixels, 0);
        // A picture one pixel wide has no room for the text.
        if (w >= 300) {
            EXPECT_GT(textPixels, 100);
        }
    }
}

TEST(PlaceholderTest, TextIsCentredInItsRectangle) {
    Placeholder placeholder;
    placeholder.rebuildCanvas(640, 360, PixelFormat::kRgb24);
    const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
    const FrameView view(frame.bytes, 640, 360, 0);
    // The bounds start crossed, so the first lit pixel sets them all. With no text at all, right
    // stays -1 and the assertion below stops the test.
    int left = 640, right = -1, top = 360, bottom = -1;
    for (int y = 180; y < 230; ++y)
        for (int x = 0; x < 640; ++x)
            if (view.level(x, y) > 0) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, 320.0, 4.0);
    EXPECT_LT(top, 190);  // aligned to the top of the rectangle
    EXPECT_GT(right - left, 100);
}

// Draws once, which moves the shared counter on, and gives the index of the frame seen, or -1 if
// none or several match. The canvas must already be 640 x 360 in kRgb24, since the box corner
// (254, 80) is fixed for that size.
int frameShown(Placeholder& placeholder) {
    const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
    const FrameView view(frame.bytes, 640, 360, 0);
    const std::vector<int> matches = matchingFrames(view, 640, 360, 254, 80);
    return matches.size() == 1 ? matches[0] : -1;
}

TEST(PlaceholderTest, InstancesShareTheFrameCounter) {
    Placeholder first, second;
    first.rebuildCanvas(640, 360, PixelFormat::kRgb24);
    second.rebuildCanvas(640, 360, PixelFormat::kRgb24);
    // Read from the picture rather than taken as 0, since earlier tests may have drawn already.
    const int start = frameShown(first);
    ASSERT_GE(start, 0);
    EXPECT_EQ(frameShown(second), (start + 1) % 17);
    EXPECT_EQ(frameShown(first), (start + 2) % 17);
    // Fourteen draws after the first three make 17, one full round, all of the last ones by the
    // other instance.
    for (int i = 3; i < 17; ++i) frameShown(second);
    EXPECT_EQ(frameShown(first), start);  // the 18th frame is the first again
}

struct BlankCase {
    int width, height, format;
    // Bytes in memory order.
    std::vector<std::uint8_t> pattern;  // repeated over the whole frame (not for format 2)
};

TEST(PlaceholderTest, BlankFills) {
    const std::vector<BlankCase> cases = {
        {640, 360, 0, {0x00, 0xB1, 0x40}},
        {333, -201, 0, {0x00, 0xB1, 0x40}},
        {640, 360, 1, {0x6F, 0x65, 0x6F, 0x30}},
        {640, 360, 2, {}},
        {333, 201, 2, {}},
        {640, 360, 3, {0xFF, 0x40, 0xB1, 0x00}},
        {333, 201, 1, {0x6F, 0x65, 0x6F, 0x30}},
    };
    Placeholder placeholder;
    for (const BlankCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        slots().reset();
        placeholder.rebuildCanvas(c.width, c.height, pixelFormatOf(c.format));
        // The caller owns this value: 0 asks for the blank, and drawBlank stores the format plus
        // one, so format 0 can be told from nothing written.
        std::int32_t fillMode = 0;
        const Placeholder::Frame frame = placeholder.drawBlank(fillMode, slots().slot0.data());
        const int a = c.height < 0 ? -c.height : c.height;
        const std::int64_t bytes = frameBytes(c.width, a, c.format);
        ASSERT_EQ(frame.byteCount, bytes);
        // Unlike the loading picture, the blank goes to the first slot in every format.
        ASSERT_EQ(frame.bytes, slots().slot0.data());
        EXPECT_EQ(fillMode, c.format + 1);
        for (std::size_t i = 0; i < kGuard; ++i) ASSERT_EQ(frame.bytes[bytes + i], kGuardByte);
        if (c.format == 2) {
            const std::size_t y = std::size_t(c.width) * a;
            // Three planes one after another. For 640 x 360 they end at bytes 230400, 288000 and
            // 345600; for 333 x 201 at 66933, 83666 and 100399.
            for (std::size_t i = 0; i < std::size_t(bytes); ++i)
                ASSERT_EQ(frame.bytes[i], i < y ? 0x6F : i < y * 5 / 4 ? 0x65 : 0x30) << i;
        } else {
            // The pattern runs on across row ends without padding. In format 1 at 333 pixels a row
            // has 666 bytes, so the second row starts with the pattern's third byte.
            for (std::int64_t i = 0; i < bytes; ++i) ASSERT_EQ(frame.bytes[i], c.pattern[i % c.pattern.size()]) << i;
        }

        // Written once; again after the caller resets the fill mode.
        EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, 0);
        EXPECT_EQ(fillMode, c.format + 1);
        fillMode = 0;
        EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, bytes);
    }
}

TEST(PlaceholderTest, NewSizeWritesTheBlankAgain) {
    Placeholder placeholder;
    placeholder.rebuildCanvas(640, 360, PixelFormat::kYuy2);
    std::int32_t fillMode = 0;
    EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, 640 * 360 * 2);
    // fillMode is deliberately not reset here: the new size alone must make the next drawBlank
    // write again.
    placeholder.rebuildCanvas(1280, 720, PixelFormat::kYuy2);
    EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, 1280 * 720 * 2);
    EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, 0);
}

TEST(PlaceholderTest, SizesThatDoNotFitASlotProduceNothing) {
    // Different reasons for refusal: 3840 x 2160 at 4 bytes a pixel needs 33177600 bytes, others
    // have a zero or negative side, and 4 is no format. 100000 x 2 would need only 600000 bytes,
    // so the byte count is not the sole limit. INT32_MIN has no positive counterpart in 32 bits.
    const std::vector<std::vector<int>> cases = {
        {3840, 2160, 3}, {0, 360, 0},    {640, 0, 1},         {-640, 360, 0},
        {640, 360, 4},   {100000, 2, 0}, {640, INT32_MIN, 0},
    };
    Placeholder placeholder;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " x " << c[1] << " format " << c[2]);
        placeholder.rebuildCanvas(c[0], c[1], pixelFormatOf(c[2]));
        std::int32_t fillMode = 0;
        EXPECT_EQ(placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data()).byteCount, 0);
        EXPECT_EQ(placeholder.drawBlank(fillMode, slots().slot0.data()).byteCount, 0);
        // A refused size must not mark the blank as written.
        EXPECT_EQ(fillMode, 0);
    }
    // The largest frames that do fit.
    placeholder.rebuildCanvas(3840, 2160, PixelFormat::kRgb24);
    EXPECT_EQ(placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data()).byteCount, 3840 * 2160 * 3);
    placeholder.rebuildCanvas(3840, 2160, PixelFormat::kYuy2);
    EXPECT_EQ(placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data()).byteCount, 3840 * 2160 * 2);
}

// Without memory for the frame cache every frame is converted as it was
// before there was one: the same pictures, in the slot of the format.
TEST(PlaceholderTest, FramesThatCannotBeKeptAreConvertedEachTime) {
    constexpr int kWidth = 333, kHeight = -201;
    const std::size_t bytes = std::size_t(frameBytes(kWidth, -kHeight, 1));
    // Set up before the Placeholder and alive to the end of the test, so both rounds are drawn
    // under it.
    test::FailingAllocations failing(test::Allocation::kArray, 0, -1, bytes);
    Placeholder placeholder;
    placeholder.rebuildCanvas(kWidth, kHeight, PixelFormat::kYuy2);
    const std::size_t frames = animation().frames.size();
    std::vector<std::vector<std::uint8_t>> firstRound;
    // Each round draws as many pictures as the animation has frames, so picture i shows the same
    // frame in both rounds, wherever the counter stood at the start.
    for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < frames; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", picture " << i);
            // Wipes the previous picture, so the bytes compared must come from this draw.
            slots().reset();
            const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
            ASSERT_EQ(frame.bytes, slots().slot1.data());
            ASSERT_EQ(std::size_t(frame.byteCount), bytes);
            if (round == 0) {
                // Copied, because the next round's draws overwrite the slot.
                firstRound.emplace_back(frame.bytes, frame.bytes + bytes);
            } else {
                EXPECT_EQ(std::memcmp(frame.bytes, firstRound[i].data(), bytes), 0);
            }
        }
    }
    // Shows that allocations really were refused; otherwise the test could pass without reaching
    // this path.
    EXPECT_GT(failing.failed(), 0);
}

// Without any font of the system's the built-in one draws the text, nothing
// is recorded and the rest of the picture is drawn as always. Run in a fresh
// process, so that no font has been looked up yet.
TEST(PlaceholderDeathTest, WithoutASystemFontTheBuiltInOneDrawsTheText) {
    // This style runs the test binary anew for the child, so it inherits no font found by earlier
    // tests. The child sets the font variables before its first draw, and its exit codes 10 to 16
    // tell which check failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // This process ends with _Exit: it removes its directory itself.
            const std::string dir = test::makeTemporaryDirectory("lumox-fontless");
            if (dir.empty()) std::_Exit(10);
            const std::string config = std::string(dir) + "/fonts.conf";
            FILE* file = std::fopen(config.c_str(), "w");
            if (!file) std::_Exit(11);
            std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
            std::fclose(file);
            setenv("FONTCONFIG_FILE", config.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);

            Placeholder placeholder;
            placeholder.rebuildCanvas(640, 360, PixelFormat::kRgb24);
            const Placeholder::Frame frame = placeholder.drawPlaceholder(slots().slot0.data(), slots().slot1.data());
            if (frame.byteCount != 640 * 360 * 3) std::_Exit(12);
            const FrameView view(frame.bytes, 640, 360, 0);
            // The text's pixels, all within its centred line.
            int lit = 0;
            for (int y = 180; y < 230; ++y)
                for (int x = 0; x < 640; ++x)
                    if (view.level(x, y) != 0) {
                        ++lit;
                        // Lit pixels may lie only in rows 180 to 195 and columns 170 to 469, a
                        // window 300 wide around the middle column 320.
                        if (y >= 180 + 16 || x < 170 || x >= 470) std::_Exit(13);
                    }
            if (lit < 200) std::_Exit(14);
            if (matchingFrames(view, 640, 360, 254, 80).empty()) std::_Exit(15);
            const std::string text = test::storedFailure("");
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            std::_Exit(text.empty() ? 0 : 16);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumox
