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

}  // namespace
}  // namespace lumox
