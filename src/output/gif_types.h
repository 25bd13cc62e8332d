#pragma once

#include <cstdint>
#include <vector>

namespace lumox {

struct GifColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// 2^n entries (n = 1 to 8); empty when the file carries no table.
using GifColourTable = std::vector<GifColour>;

struct GifScreen {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool globalTable = false;
    int colourResolution = 1;  // 1 to 8
    bool sorted = false;
    int tableSizeExponent = 1;  // 1 to 8
    std::uint8_t backgroundIndex = 0;
    std::uint8_t aspect = 0;
    GifColourTable globalColours;
};

// One image block, decoded to colour indexes. Only the part of the image that
// falls on the logical screen is kept (the rest is never drawn): its first
// clipWidth columns of its first clipHeight rows, row by row.
struct GifImage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool localTable = false;
    bool interlaced = false;
    bool sorted = false;
    int reserved = 0;
    int tableSizeExponent = 1;
    GifColourTable localColours;

    int clipWidth = 0;
    int clipHeight = 0;
    std::vector<std::uint8_t> indexes;  // clipWidth * clipHeight, zero-initialised
};

// A data sub-block: 1 to 255 bytes.
using GifSubBlock = std::vector<std::uint8_t>;

struct GifExtension {
    std::uint8_t label = 0;  // 0xF9 graphic control, 0xFE comment, 0xFF application ...
    std::vector<GifSubBlock> subBlocks;
};

// One output frame: the whole logical screen, rows top-down, 4 bytes a pixel
// in the order red, green, blue, alpha.
struct GifFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::int32_t delayMs = 0;
};

}  // namespace lumox
