// Text on a machine where fontconfig finds no font at all: the canvas draws
// with its built-in font, laid out as the system font's (centred, at the top
// of the rectangle, on its background) and clipped to the rectangle and the
// picture. A program of its own: the font is looked up once a process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/canvas.h"
#include "temp_config.h"

namespace lumox::platform {
namespace {

constexpr CanvasColour kBlack{0, 0, 0};
constexpr CanvasColour kInk{255, 255, 255};
constexpr CanvasColour kPaper{0, 0, 200};

bool pixelIs(const Canvas& canvas, int x, int y, CanvasColour c) {
    const std::uint8_t* p = canvas.pixels() + std::size_t(y) * canvas.stride() + std::size_t(x) * 3;
    return p[0] == c.blue && p[1] == c.green && p[2] == c.red;
}

struct Drawn {
    int ink = 0, paper = 0, other = 0;
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // of everything not black
};

Drawn survey(const Canvas& canvas) {
    Drawn d;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            if (pixelIs(canvas, x, y, kBlack)) continue;
            if (pixelIs(canvas, x, y, kInk))
                ++d.ink;
            else if (pixelIs(canvas, x, y, kPaper))
                ++d.paper;
            else
                ++d.other;
            d.left = std::min(d.left, x), d.right = std::max(d.right, x);
            d.top = std::min(d.top, y), d.bottom = std::max(d.bottom, y);
        }
    return d;
}

class CanvasWithoutFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // A configuration with no font directory: fontconfig finds nothing.
        ASSERT_FALSE(dir_.path().empty());
        const std::string file = dir_.path() + "/fonts.conf";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
        setenv("FONTCONFIG_FILE", file.c_str(), 1);
        ASSERT_TRUE(canvas_.create(200, -40));
        canvas_.fillBlack();
    }
    test::TempConfigHome dir_;
    Canvas canvas_;
};

// "HI" is two cells of 12 pixels: 24 wide, centred in 20..180 from x 88, on
// 16 rows of background from the rectangle's top; the H's left stem is its
// first column.
TEST_F(CanvasWithoutFonts, TheBuiltInFontDrawsCentredOnItsBackground) {
    ASSERT_TRUE(canvas_.prepareText());
    ASSERT_TRUE(canvas_.drawText({20, 5, 180, 35}, "HI", kInk, kPaper));
    const Drawn d = survey(canvas_);
    EXPECT_EQ(d.other, 0);
    EXPECT_GT(d.ink, 20);
    EXPECT_EQ(d.ink + d.paper, 24 * 16);
    EXPECT_EQ(d.left, 88);
    EXPECT_EQ(d.right, 111);
    EXPECT_EQ(d.top, 5);
    EXPECT_EQ(d.bottom, 20);
    for (int y = 7; y < 19; ++y) EXPECT_TRUE(pixelIs(canvas_, 88, y, kInk)) << "row " << y;
}

// Text wider than its rectangle, and a rectangle partly off the picture: only
// the part inside both is drawn.
TEST_F(CanvasWithoutFonts, TheBuiltInFontIsClippedToTheRectangleAndThePicture) {
    ASSERT_TRUE(canvas_.drawText({-10, 0, 14, 10}, "WIDE TEXT", kInk, kPaper));
    Drawn d = survey(canvas_);
    EXPECT_EQ(d.other, 0);
    EXPECT_GT(d.ink + d.paper, 0);
    EXPECT_EQ(d.ink + d.paper, 14 * 10);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.right, 13);
    EXPECT_EQ(d.bottom, 9);
    canvas_.fillBlack();
    ASSERT_TRUE(canvas_.drawText({190, 30, 260, 80}, "\xff\xfe broken UTF-8", kInk, kPaper));
    d = survey(canvas_);
    EXPECT_EQ(d.other, 0);
    EXPECT_GE(d.left, 190);
    EXPECT_GE(d.top, 30);
    canvas_.fillBlack();
    ASSERT_TRUE(canvas_.drawText({300, 0, 400, 20}, "outside", kInk, kPaper));
    EXPECT_EQ(survey(canvas_).right, -1);
}

}  // namespace
}  // namespace lumox::platform
