#pragma once

#include <cstddef>
#include <cstdint>

#include "output/output_format.h"

struct SwsContext;

namespace lumox {

// A 24-bit picture in memory (blue, green, red a pixel): `rows` memory rows of
// `stride` bytes from `pixels`, top-down or bottom-up, and `tailBytes` more
// bytes after the last memory row that may be read but are never shown.
struct BgrPicture {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t stride = 0;
    bool topDown = false;
    std::size_t tailBytes = 0;
};

// Bytes a picture must have readable after its last memory row before the
// scaler may read it: its vector loads reach past the end of a row. The
// padding FFmpeg asks for after its input buffers.
inline constexpr std::size_t kScalerSourcePadding = 64;

// Turns the placeholder's canvas into a frame of output format 0 to 3 in the
// output's two in-process frame buffers. Keeps the scaler context between
// calls. Used by one thread at a time.
class PlaceholderConversion {
public:
    struct Frame {
        const std::uint8_t* bytes = nullptr;
        std::int32_t byteCount = 0;  // 0 when nothing was converted
    };

    PlaceholderConversion() = default;
    ~PlaceholderConversion();
    PlaceholderConversion(const PlaceholderConversion&) = delete;
    PlaceholderConversion& operator=(const PlaceholderConversion&) = delete;

    // Format 0 copies the rows in the picture's own order into slot 0. The
    // others are scaled top-down into slot 0 and laid out in slot 1 as the
    // format says, ARGB bottom-up when `bottomUp`. Nothing when the picture
    // lacks the scaler's tail padding, does not fit a slot or cannot be scaled.
    Frame convert(const BgrPicture& picture, PixelFormat format, bool bottomUp, std::uint8_t* slot0,
                  std::uint8_t* slot1);

private:
    SwsContext* scaler_ = nullptr;
};

}  // namespace lumox
