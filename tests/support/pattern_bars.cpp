/*
 * Judges a picture by one pixel per test-pattern bar, comparing it with the bar's YUV colour
 * converted to RGB.
 */
#include "pattern_bars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "test_pattern.h"

namespace lumox::test {
namespace {

constexpr int kBars = 7;

// The RGB a consumer should see for a BT.601 limited-range colour.
std::array<int, 3> rgbOf(const lumox::phone::YuvColour& c) {
    // Limited-range luma runs from 16 to 235, so y = 235 gives 1.164 * 219 = 254.9, rounded to
    // 255; chroma is centred on 128.
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    auto level = [](double value) { return std::clamp(int(std::lround(value)), 0, 255); };
    return {level(y + 1.596 * v), level(y - 0.392 * u - 0.813 * v), level(y + 2.017 * u)};
}

}  // namespace

int wrongBars(const std::vector<unsigned char>& rgb, int width, int height, int tolerance) {
    // An empty or short buffer counts as every bar wrong, which also keeps the indexing below in
    // bounds.
    if (width <= 0 || height <= 0 || rgb.size() < std::size_t(width) * std::size_t(height) * 3) return kBars;
    const int y = height / 6;
    int wrong = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        // The middle of the bar: at width 700, bar 0 is sampled at x = 50 and bar 6 at x = 650.
        const int x = width * (2 * bar + 1) / (2 * kBars);
        const unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        const std::array<int, 3> expected = rgbOf(lumox::phone::kBarColours[bar]);
        bool close = true;
        for (int channel = 0; channel < 3; ++channel)
            close = close && std::abs(p[channel] - expected[channel]) <= tolerance;
        std::fprintf(stderr, "bar %d: %d %d %d, expected %d %d %d\n", bar, p[0], p[1], p[2], expected[0],
                     expected[1], expected[2]);
        wrong += !close;
    }
    return wrong;
}

}  // namespace lumox::test
