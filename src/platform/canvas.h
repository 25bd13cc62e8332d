#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumox::platform {

struct CanvasColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// A rectangle in canvas coordinates: x to the right, y downwards from the top
// row of the picture, right and bottom exclusive.
struct CanvasRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Bytes after the last memory row of a canvas that belong to it: they may be
// read, are never drawn on and never shown. Converters read whole vectors and
// so a little past the end of a row; 64 is what FFmpeg asks for after its
// input buffers.
inline constexpr std::size_t kCanvasTailPadding = 64;

// An off-screen 24-bit picture laid out as a device-independent bitmap: pixels
// blue, green, red; rows padded to a multiple of 4 bytes; memory rows run
// bottom-up for a positive height and top-down for a negative one, followed
// by kCanvasTailPadding bytes. Drawing is clipped to the picture. Used by one
// thread at a time.
class Canvas {
public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Replaces the picture by a new one of width x |height| (height signed as
    // in a bitmap header). False, and no picture, when it cannot be made.
    bool create(std::int32_t width, std::int32_t height);

    bool valid() const;
    std::int32_t width() const;
    std::int32_t height() const;  // |height|
    bool topDown() const;
    std::int32_t stride() const;  // bytes per memory row, a multiple of 4
    std::uint8_t* pixels();       // memory row 0; null without a picture
    const std::uint8_t* pixels() const;

    // Paints the whole picture black.
    void fillBlack();

    // Copies a picture of 4 bytes a pixel (blue, green, red, ignored), rows
    // top-down with stride width x 4, so that its top-left pixel lands at
    // (x, y). Parts outside the canvas are left out.
    void blit32(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, const std::uint8_t* pixels);

    // Finds and loads what text is drawn with, so that drawing looks nothing
    // up: on Linux the font fontconfig finds, or a built-in one when it finds
    // none (or it cannot be read); on Windows the memory context, whose
    // default font it uses. False when memory (or the context) could not be
    // had; drawText then tries again.
    bool prepareText();

    // Draws one line of UTF-8 text centred horizontally in `rect` and aligned
    // to its top, on an opaque background, clipped to `rect`. False when no
    // font is available (prepareText failed); the canvas is then unchanged.
    bool drawText(const CanvasRect& rect, std::string_view text, CanvasColour colour, CanvasColour background);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform
