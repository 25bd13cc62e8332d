#pragma once

// The moving test picture, drawn straight into 8-bit 4:2:0 planes (BT.601,
// limited range): seven colour bars over the upper two thirds, and below them
// a box that moves with every frame and the frame number in a small built-in
// digit font.

#include <cstdint>

namespace lumox::phone {

struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int yStride;
    int uStride;
    int vStride;
    int width;
    int height;
};

struct YuvColour {
    std::uint8_t y, u, v;
};

// The bars, left to right: white, yellow, cyan, green, magenta, red, blue (75%).
extern const YuvColour kBarColours[7];

void drawTestPattern(const Planes& planes, std::int64_t frameNumber);

}  // namespace lumox::phone
