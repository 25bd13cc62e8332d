#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "output/gif_types.h"

namespace lumox {

// Limits that keep a hostile file from taking unbounded memory. A frame that
// would pass them is dropped, as if its allocation had failed.
struct GifDecodeLimits {
    std::int64_t maxScreenPixels = 4096 * 4096;           // one canvas
    std::int64_t maxTotalFrameBytes = 256 * 1024 * 1024;  // all frames together
    std::size_t maxFrames = 4096;
};

struct GifDecodeResult {
    std::int32_t width = 0;  // logical screen
    std::int32_t height = 0;
    std::vector<GifFrame> frames;  // file order
    double durationSeconds = 0.0;  // sum of the delays of the frames returned
};

// Turns a complete GIF87a/GIF89a file held in memory into full-screen RGBA
// frames. Lenient: missing bytes read as zero and damaged compressed data
// leaves the rest of the affected row at index 0; nothing is ever read past
// the data or after the trailer.
class GifDecoder {
public:
    static GifDecodeResult decode(std::span<const std::uint8_t> data, const GifDecodeLimits& limits = {});
};

}  // namespace lumox
