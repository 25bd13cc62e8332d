#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumox::platform {
namespace {

// Blue, green, red at picture position (x, y from the top).
std::vector<int> pixelAt(const Canvas& canvas, int x, int y) {
    const int row = canvas.topDown() ? y : canvas.height() - 1 - y;
    const std::uint8_t* p = canvas.pixels() + std::size_t(row) * canvas.stride() + std::size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(CanvasTest, LayoutFollowsTheBitmapHeader) {
    struct Case {
        int width, height;
        int stride, rows;
        bool topDown;
    };
    for (const Case& c :
         {Case{5, 3, 16, 3, false}, Case{5, -3, 16, 3, true}, Case{4, 2, 12, 2, false}, Case{1, -1, 4, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Canvas canvas;
        ASSERT_TRUE(canvas.create(c.width, c.height));
        EXPECT_EQ(canvas.stride(), c.stride);
        EXPECT_EQ(canvas.height(), c.rows);
        EXPECT_EQ(canvas.topDown(), c.topDown);
        // The top-left pixel lands in the first memory row only when top-down.
        const std::uint8_t pixel[4] = {1, 2, 3, 4};
        canvas.blit32(0, 0, 1, 1, pixel);
        const std::uint8_t* first = canvas.pixels() + (c.topDown ? 0 : std::size_t(c.rows - 1) * c.stride);
        EXPECT_EQ(first[0], 1);
        EXPECT_EQ(first[1], 2);
        EXPECT_EQ(first[2], 3);
    }
    Canvas canvas;
    EXPECT_FALSE(canvas.create(0, 5));
    EXPECT_FALSE(canvas.create(5, 0));
    EXPECT_FALSE(canvas.valid());
    EXPECT_EQ(canvas.pixels(), nullptr);
    canvas.fillBlack();  // nothing to paint, nothing breaks
}

TEST(CanvasTest, BlitIsClippedToThePicture) {
    Canvas canvas;
    ASSERT_TRUE(canvas.create(4, 3));
    // A 3 x 3 picture whose pixel (i, j) is blue i * 10 + j, placed at (-1, 2):
    // only its column 1 to 2 of row 0 are on the canvas, at (0, 2) and (1, 2).
    std::vector<std::uint8_t> picture;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) picture.insert(picture.end(), {std::uint8_t(i * 10 + j + 1), 7, 8, 0});
    canvas.blit32(-1, 2, 3, 3, picture.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool drawn = y == 2 && x < 2;
            const std::vector<int> expected =
                drawn ? std::vector<int>{(x + 1) * 10 + 1, 7, 8} : std::vector<int>(3, 0);
            EXPECT_EQ(pixelAt(canvas, x, y), expected) << x << "," << y;
        }
    canvas.blit32(10, 10, 3, 3, picture.data());
    canvas.blit32(-5, -5, 3, 3, picture.data());
    // The padding bytes of each row are never touched.
    for (int row = 0; row < 3; ++row)
        for (int i = 12; i < canvas.stride(); ++i) EXPECT_EQ(canvas.pixels()[row * canvas.stride() + i], 0);
}

TEST(CanvasTest, TextStaysInsideItsRectangle) {
    Canvas canvas;
    ASSERT_TRUE(canvas.create(200, -60));
    canvas.fillBlack();
    // A rectangle narrower than the text: it is centred and cut at the sides.
    ASSERT_TRUE(canvas.drawText({50, 10, 110, 40}, "Looking for the phone", {250, 250, 250}, {0, 0, 0}));
    int inside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::vector<int> p = pixelAt(canvas, x, y);
            const bool lit = p != std::vector<int>{0, 0, 0};
            if (x >= 50 && x < 110 && y >= 10 && y < 40) {
                inside += p == std::vector<int>{250, 250, 250};
                EXPECT_TRUE(!lit || p == (std::vector<int>{250, 250, 250})) << x << "," << y;
            } else {
                EXPECT_FALSE(lit) << x << "," << y;
            }
        }
    EXPECT_GT(inside, 50);
    // Opaque background: the line's cell gets the background colour.
    Canvas grey;
    ASSERT_TRUE(grey.create(100, 30));
    ASSERT_TRUE(grey.drawText({0, 0, 100, 30}, "ab\xC3\xA9", {250, 250, 250}, {9, 9, 9}));
    EXPECT_EQ(pixelAt(grey, 50, 1), (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(pixelAt(grey, 0, 29), (std::vector<int>{0, 0, 0}));
}

// The canvas owns kCanvasTailPadding bytes after its last memory row, for
// converters that read past a row's end, and no drawing reaches them, also
// drawing that runs off the picture on every side.
TEST(CanvasTest, TailPaddingIsOwnedAndNeverDrawnOn) {
    for (const int height : {480, -480, 3, -3, 1}) {
        for (const int width : {640, 5, 1}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            Canvas canvas;
            ASSERT_TRUE(canvas.create(width, height));
            std::uint8_t* tail = canvas.pixels() + std::size_t(canvas.stride()) * std::size_t(canvas.height());
            for (std::size_t i = 0; i < kCanvasTailPadding; ++i) tail[i] = 0xA5;
            const std::vector<std::uint8_t> white(std::size_t(width + 4) * std::size_t(canvas.height() + 4) * 4,
                                                  255);
            canvas.fillBlack();
            canvas.blit32(-2, -2, width + 4, canvas.height() + 4, white.data());
            canvas.drawText({-50, -20, width + 50, canvas.height() + 20}, "Looking for the phone", {250, 250, 250},
                            {1, 2, 3});
            int changed = 0;
            for (std::size_t i = 0; i < kCanvasTailPadding; ++i) changed += tail[i] != 0xA5;
            EXPECT_EQ(changed, 0);
            // The drawing did reach the picture's corners.
            EXPECT_NE(pixelAt(canvas, 0, 0), std::vector<int>(3, 0));
            EXPECT_NE(pixelAt(canvas, width - 1, canvas.height() - 1), std::vector<int>(3, 0));
        }
    }
}

}  // namespace
}  // namespace lumox::platform
