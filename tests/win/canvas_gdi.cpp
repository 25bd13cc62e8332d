// The canvas through GDI (a DIB section, FillRect, DrawTextW): row layout of
// device-independent bitmaps, clipping, and the placeholder text drawn with a
// real font.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/canvas.h"

namespace lumox {
namespace {

using platform::Canvas;
using platform::CanvasColour;
using platform::CanvasRect;

const std::uint8_t* pixelAt(const Canvas& canvas, int x, int y) {
    const int row = canvas.topDown() ? y : canvas.height() - 1 - y;
    return canvas.pixels() + std::ptrdiff_t(row) * canvas.stride() + x * 3;
}

TEST(CanvasGdi, BitmapRowRules) {
    Canvas canvas;
    EXPECT_FALSE(canvas.valid());
    EXPECT_EQ(canvas.pixels(), nullptr);
    ASSERT_TRUE(canvas.create(7, 5));
    EXPECT_TRUE(canvas.valid());
    EXPECT_EQ(canvas.width(), 7);
    EXPECT_EQ(canvas.height(), 5);
    EXPECT_FALSE(canvas.topDown());
    EXPECT_EQ(canvas.stride(), 24);  // 21 bytes padded to 4
    ASSERT_TRUE(canvas.create(7, -5));
    EXPECT_TRUE(canvas.topDown());
    EXPECT_EQ(canvas.height(), 5);
}

TEST(CanvasGdi, BlitLandsTopDownAndClips) {
    for (int height : {4, -4}) {
        Canvas canvas;
        ASSERT_TRUE(canvas.create(4, height));
        canvas.fillBlack();
        // A 2 x 2 picture: blue, green / red, white; placed at (-1, 3) only its
        // top-right pixel (green) lands, at (0, 3).
        const std::uint8_t picture[16] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};
        canvas.blit32(-1, 3, 2, 2, picture);
        const std::uint8_t* p = pixelAt(canvas, 0, 3);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 0);
        int lit = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) lit += pixelAt(canvas, x, y)[1] != 0;
        EXPECT_EQ(lit, 1) << "height " << height;
        canvas.blit32(1, 0, 2, 2, picture);
        EXPECT_EQ(pixelAt(canvas, 1, 0)[0], 255);  // blue at the top left of the blit
        EXPECT_EQ(pixelAt(canvas, 1, 1)[2], 255);  // red below it
    }
}

TEST(CanvasGdi, PlaceholderTextIsDrawnInsideItsRectangle) {
    Canvas canvas;
    ASSERT_TRUE(canvas.create(640, 360));
    canvas.fillBlack();
    const CanvasRect rect{0, 200, 640, 240};
    ASSERT_TRUE(canvas.drawText(rect, "Looking for the phone", CanvasColour{255, 255, 255}, CanvasColour{0, 0, 0}));
    int inside = 0, outside = 0, leftHalf = 0, rightHalf = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            if (pixelAt(canvas, x, y)[1] < 128) continue;
            if (y >= rect.top && y < rect.bottom) {
                ++inside;
                (x < 320 ? leftHalf : rightHalf)++;
            } else {
                ++outside;
            }
        }
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
    // Centred: both halves carry a fair share of the text.
    EXPECT_GT(leftHalf, inside / 4);
    EXPECT_GT(rightHalf, inside / 4);
}

// The memory context (and its default font) is made before any picture, as
// the placeholder does while the instance opens, and serves every picture
// made after it.
TEST(CanvasGdi, TextPreparedBeforeThePictureIsDrawn) {
    Canvas canvas;
    ASSERT_TRUE(canvas.prepareText());
    ASSERT_TRUE(canvas.prepareText());
    for (int width : {320, 640}) {
        ASSERT_TRUE(canvas.create(width, 120));
        canvas.fillBlack();
        ASSERT_TRUE(canvas.drawText({0, 40, width, 80}, "Looking for the phone", CanvasColour{255, 255, 255},
                                    CanvasColour{0, 0, 0}));
        int lit = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < width; ++x) lit += pixelAt(canvas, x, y)[1] >= 128;
        EXPECT_GT(lit, 100) << width;
    }
}

// The section holds kCanvasTailPadding bytes after the picture's last memory
// row, also where the picture alone would end on a page boundary (640 x 480,
// 1280 x 720), and GDI drawing that runs off the picture never reaches them.
TEST(CanvasGdi, TailPaddingIsOwnedAndNeverDrawnOn) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{640, 480}, Size{640, -480}, Size{1280, 720}, Size{1280, -720}, Size{5, 3}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        Canvas canvas;
        ASSERT_TRUE(canvas.create(size.width, size.height));
        const int rows = canvas.height();
        const std::vector<std::uint8_t> white(std::size_t(size.width + 4) * std::size_t(rows + 4) * 4, 255);
        canvas.fillBlack();
        canvas.blit32(-2, -2, size.width + 4, rows + 4, white.data());
        ASSERT_TRUE(canvas.drawText({-50, -20, size.width + 50, rows + 20}, "Looking for the phone",
                                    CanvasColour{255, 255, 255}, CanvasColour{9, 9, 9}));
        const std::uint8_t* tail = canvas.pixels() + std::size_t(canvas.stride()) * std::size_t(rows);
        int drawn = 0;
        for (std::size_t i = 0; i < platform::kCanvasTailPadding; ++i) drawn += tail[i] != 0;
        EXPECT_EQ(drawn, 0);
        // The drawing did reach the picture's corners.
        EXPECT_NE(pixelAt(canvas, 0, 0)[1], 0);
        EXPECT_NE(pixelAt(canvas, size.width - 1, rows - 1)[1], 0);
    }
}

}  // namespace
}  // namespace lumox
