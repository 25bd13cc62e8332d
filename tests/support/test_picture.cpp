#include "test_picture.h"

#include <cstdlib>

namespace lumox::test {
namespace {

struct Colour {
    int r, g, b;
};

// The pattern's colours (BT.601 limited range, as lumox-phone draws them) in RGB.
constexpr Colour kWhiteBar{191, 191, 191};
constexpr Colour kBlueBar{0, 0, 191};
constexpr Colour kBackground{28, 28, 28};
constexpr Colour kBox{255, 255, 255};
// Coding and conversion noise on flat areas stays well inside this; a
// stale row (black after a clear) or a bar row below the bars does not.
constexpr int kTolerance = 12;
constexpr int kBarTolerance = 40;
// Rows this close to the bars' lower edge blend both (4:2:0 chroma).
constexpr int kEdgeRows = 2;

Colour at(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    const unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

bool near(Colour a, Colour b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string text(Colour c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace

std::string checkTestPatternRows(const std::vector<unsigned char>& rgb, int width, int height) {
    if (width < 14 || height < 6 || rgb.size() < std::size_t(width) * std::size_t(height) * 3)
        return "no picture of the pattern's size";
    const int barsBottom = height * 2 / 3;
    const int firstBar = width / 14;      // the centre of bar 0
    const int lastBar = width * 13 / 14;  // the centre of bar 6
    for (int y = 0; y < height; ++y) {
        if (std::abs(y - barsBottom) < kEdgeRows) continue;
        if (y < barsBottom) {
            const Colour left = at(rgb, width, firstBar, y);
            const Colour right = at(rgb, width, lastBar, y);
            if (!near(left, kWhiteBar, kBarTolerance) || !near(right, kBlueBar, kBarTolerance))
                return "row " + std::to_string(y) + ": bars " + text(left) + " " + text(right);
            continue;
        }
        // Below the bars: grey at both ends, save where the box passes.
        const Colour left = at(rgb, width, 0, y);
        const Colour right = at(rgb, width, width - 1, y);
        const bool leftOk = near(left, kBackground, kTolerance) || near(left, kBox, kBarTolerance);
        const bool rightOk = near(right, kBackground, kTolerance) || near(right, kBox, kBarTolerance);
        const bool oneGrey = near(left, kBackground, kTolerance) || near(right, kBackground, kTolerance);
        if (!leftOk || !rightOk || !oneGrey)
            return "row " + std::to_string(y) + ": ends " + text(left) + " " + text(right);
    }
    return {};
}

}  // namespace lumox::test
