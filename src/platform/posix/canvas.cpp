/*
 * Keeps a picture in memory at three bytes a pixel (blue, green, red), with rows padded to four
 * bytes, and draws 32-bit images and single lines of text into it. create fixes the size and the
 * row order; blits and text then work in picture coordinates, clip to the canvas and leave the row
 * order to Impl::at. The first text call settles the font, which stays for later calls: the
 * system's face through FreeType, or the built-in cells. Nothing here locks a canvas, so calls on
 * one canvas must not overlap.
 */
#include "platform/canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TYPES_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/builtin_font.h"

namespace lumox::platform {
namespace {

// Line height of the text in pixels, close to the default font of a Windows
// drawing context.
constexpr int kPixelSize = 16;

// The file of the process's sans-serif font as fontconfig finds it, looked up
// once; empty when there is none.
const std::string& fontFile() {
    // If copying the path throws, the static stays uninitialised and the next call runs the search
    // again. prepareText relies on this to retry after memory ran out.
    static const std::string path = [] {
        std::string found;
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return found;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        if (pattern) {
            FcConfigSubstitute(config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            FcPattern* match = FcFontMatch(config, pattern, &result);
            FcChar8* file = nullptr;
            // The string belongs to the matched pattern, so it is copied before that pattern is
            // destroyed.
            if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                found = reinterpret_cast<const char*>(file);
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(pattern);
        }
        FcConfigDestroy(config);
        return found;
    }();
    return path;
}

// Decodes UTF-8; a malformed byte becomes U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Continuation bytes announced by the lead byte: 0 for ASCII, 1 to 3 for longer forms, -1
        // for a byte that cannot start a character.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // A sequence cut off by the end of the text counts as malformed: with 3 bytes of text, a
        // three-byte lead at index 1 gives 1 + 2 >= 3. The added (extra == 0) keeps the last ASCII
        // byte out of this, and testing extra < 0 first keeps -1 out of the unsigned sum.
        if (extra < 0 || i + std::size_t(extra) >= text.size() + (extra == 0)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask
        // 0x0F, so value goes 0x2, 0x82, 0x20AC.
        char32_t value = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        out.push_back(ok ? value : 0xFFFD);
        // After a bad sequence only the lead byte is skipped, so the bytes behind it are read
        // afresh: C3 41 gives U+FFFD and then 'A'.
        i += ok ? std::size_t(extra) + 1 : 1;
    }
    return out;
}

}  // namespace

// The picture and the font state. An empty bytes vector means there is no picture; width, height
// and stride are then 0. height is positive here, the sign given to create being kept in topDown.
struct Canvas::Impl {
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
    std::int32_t stride = 0;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool textReady = false;
    // No font was found (or it cannot be read): the built-in one draws.
    bool builtin = false;

    ~Impl() { releaseFont(); }

    // The face goes before the library that owns it. Clearing both pointers makes a second call
    // harmless, as when the destructor runs after a failed prepareText.
    void releaseFont() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
        face = nullptr;
        library = nullptr;
    }

    // The font found by fontconfig, loaded; the built-in one when there is
    // none or it cannot be used. False only when memory ran out (nothing is
    // kept, and a later call tries again).
    bool prepareText() {
        if (textReady) return true;
        const std::string* file = nullptr;
        try {
            file = &fontFile();
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Assumes the built-in font until all three FreeType steps have succeeded, so any other
        // failure leaves a usable choice.
        builtin = true;
        if (!file->empty()) {
            FT_Error error = FT_Init_FreeType(&library);
            if (error == 0) error = FT_New_Face(library, file->c_str(), 0, &face);
            if (error == 0) error = FT_Set_Pixel_Sizes(face, 0, kPixelSize);
            if (error == FT_Err_Out_Of_Memory) {
                releaseFont();
                return false;
            }
            if (error == 0)
                builtin = false;
            else
                releaseFont();
        }
        textReady = true;
        return true;
    }

    // Address of the pixel at (x, y) in picture coordinates (y from the top).
    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        // Bottom-up pictures store the last row first: with height 4, y = 0 lies in memory row 3.
        // There is no range check, so callers clip before they write.
        const std::int32_t memoryRow = topDown ? y : height - 1 - y;
        return bytes.data() + std::size_t(memoryRow) * std::size_t(stride) + std::size_t(x) * 3;
    }
};

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {}
Canvas::~Canvas() = default;

// A negative height asks for top-down rows. The old picture is freed before the new one is
// allocated, so any failure leaves the canvas invalid rather than unchanged.
bool Canvas::create(std::int32_t width, std::int32_t height) {
    Impl& d = *impl_;
    d.bytes.clear();
    d.bytes.shrink_to_fit();
    d.width = d.height = d.stride = 0;
    // INT32_MIN is refused because its magnitude does not fit the 32-bit height.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
    // Rounds the row up to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16. The
    // 64-bit sums let the limits below be tested without overflow.
    const std::int64_t stride = (std::int64_t(width) * 3 + 3) & ~std::int64_t(3);
    if (stride > INT32_MAX || rows * stride > (std::int64_t(1) << 31)) return false;
    try {
        d.bytes.assign(std::size_t(rows * stride) + kCanvasTailPadding, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    d.width = width;
    d.height = std::int32_t(rows);
    d.topDown = height < 0;
    d.stride = std::int32_t(stride);
    return true;
}

bool Canvas::valid() const { return !impl_->bytes.empty(); }
std::int32_t Canvas::width() const { return impl_->width; }
std::int32_t Canvas::height() const { return impl_->height; }
bool Canvas::topDown() const { return impl_->topDown; }
std::int32_t Canvas::stride() const { return impl_->stride; }
std::uint8_t* Canvas::pixels() { return valid() ? impl_->bytes.data() : nullptr; }
const std::uint8_t* Canvas::pixels() const { return valid() ? impl_->bytes.data() : nullptr; }

void Canvas::fillBlack() {
    Impl& d = *impl_;
    std::fill_n(d.bytes.begin(), std::size_t(d.height) * std::size_t(d.stride), std::uint8_t(0));
}

// The source holds width * height pixels of four bytes, top row first and without padding between
// rows; its fourth byte is ignored.
void Canvas::blit32(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::uint8_t* source) {
    Impl& d = *impl_;
    if (!valid() || !source || width <= 0 || height <= 0) return;
    // The visible part is worked out in 64 bits, since x + width may exceed 32 bits.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + width, d.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + height, d.height);
    for (std::int64_t row = y0; row < y1; ++row) {
        // Steps over the clipped part of the source: with x = -2, x0 is 0 and each row starts two
        // pixels in. The row length stays the full width, not the visible one.
        const std::uint8_t* in = source + (std::size_t(row - y) * std::size_t(width) + std::size_t(x0 - x)) * 4;
        std::uint8_t* out = d.at(std::int32_t(x0), std::int32_t(row));
        for (std::int64_t column = x0; column < x1; ++column, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
}

bool Canvas::prepareText() { return impl_->prepareText(); }

namespace {

// The built-in font is drawn at this many pixels a cell, so that a line is
// about as high as the system font's.
constexpr int kBuiltinScale = 2;
// One blank column separates the characters: (5 + 1) * 2 = 12 pixels each.
constexpr int kBuiltinAdvance = (kBuiltinGlyphColumns + 1) * kBuiltinScale;
constexpr int kBuiltinTop = 1;  // pixels above the cells within the line

// One line in the built-in font, laid out as drawText lays out the system
// font's: centred in `rect`, aligned to its top, on an opaque background.
void drawBuiltinText(Canvas::Impl& d, const CanvasRect& rect, std::string_view text, CanvasColour colour,
                     CanvasColour background) {
    const std::vector<char32_t> characters = decodeUtf8(text);
    const std::int64_t advance = std::int64_t(characters.size()) * kBuiltinAdvance;
    const std::int64_t clipLeft = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t clipTop = std::max<std::int64_t>(rect.top, 0);
    const std::int64_t clipRight = std::min<std::int64_t>(rect.right, d.width);
    const std::int64_t clipBottom = std::min<std::int64_t>(rect.bottom, d.height);
    if (clipLeft >= clipRight || clipTop >= clipBottom) return;
    // Centring two characters in a rectangle from 0 to 100 gives (100 - 24) / 2 = 38. Text wider
    // than the rectangle starts left of it and is clipped on both sides.
    const std::int64_t left = rect.left + ((std::int64_t(rect.right) - rect.left) - advance) / 2;
    const std::int64_t top = rect.top;
    auto put = [&](std::int64_t x, std::int64_t y, CanvasColour c) {
        if (x < clipLeft || x >= clipRight || y < clipTop || y >= clipBottom) return;
        std::uint8_t* p = d.at(std::int32_t(x), std::int32_t(y));
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    };
    for (std::int64_t y = top; y < top + kPixelSize; ++y)
        for (std::int64_t x = left; x < left + advance; ++x) put(x, y, background);
    std::int64_t pen = left;
    for (char32_t c : characters) {
        for (int row = 0; row < kBuiltinGlyphRows; ++row)
            for (int column = 0; column < kBuiltinGlyphColumns; ++column) {
                if (!builtinGlyphPixel(c, column, row)) continue;
                for (int dy = 0; dy < kBuiltinScale; ++dy)
                    for (int dx = 0; dx < kBuiltinScale; ++dx)
                        put(pen + column * kBuiltinScale + dx, top + kBuiltinTop + row * kBuiltinScale + dy, colour);
            }
        pen += kBuiltinAdvance;
    }
}

}  // namespace

// False means that memory ran out while preparing the font. An invalid canvas or a fully clipped
// line counts as success.
bool Canvas::drawText(const CanvasRect& rect, std::string_view text, CanvasColour colour, CanvasColour background) {
    Impl& d = *impl_;
    if (!d.prepareText()) return false;
    if (!valid()) return true;
    if (d.builtin) {
        drawBuiltinText(d, rect, text, colour, background);
        return true;
    }
    FT_Face face = d.face;
    const std::vector<char32_t> characters = decodeUtf8(text);

    // Width of the line, to centre it.
    std::int64_t advance = 0;
    // Advances are in 1/64 pixel, so 640 is 10 pixels. Loading with the same mono target as the
    // drawing loop keeps the measured width equal to the drawn one.
    for (char32_t c : characters)
        if (FT_Load_Char(face, c, FT_LOAD_TARGET_MONO) == 0) advance += face->glyph->advance.x >> 6;
    const std::int64_t lineHeight = face->size->metrics.height >> 6;
    const std::int64_t ascender = face->size->metrics.ascender >> 6;

    // Clip: the rectangle and the canvas.
    const std::int64_t clipLeft = std::max<std::int64_t>(rect.left, 0);
    const std::int64_t clipTop = std::max<std::int64_t>(rect.top, 0);
    const std::int64_t clipRight = std::min<std::int64_t>(rect.right, d.width);
    const std::int64_t clipBottom = std::min<std::int64_t>(rect.bottom, d.height);
    if (clipLeft >= clipRight || clipTop >= clipBottom) return true;

    const std::int64_t left = rect.left + ((std::int64_t(rect.right) - rect.left) - advance) / 2;
    const std::int64_t top = rect.top;

    // Opaque background behind the whole line.
    for (std::int64_t y = std::max(top, clipTop); y < std::min(top + lineHeight, clipBottom); ++y)
        for (std::int64_t x = std::max(left, clipLeft); x < std::min(left + advance, clipRight); ++x) {
            std::uint8_t* p = d.at(std::int32_t(x), std::int32_t(y));
            p[0] = background.blue;
            p[1] = background.green;
            p[2] = background.red;
        }

    std::int64_t pen = left;
    for (char32_t c : characters) {
        // Rendered without anti-aliasing, like the bitmap font of a Windows
        // drawing context: every text pixel is the text colour.
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
        // The face has one glyph slot, overwritten by the next load, so the bitmap must be used up
        // within this pass.
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if ((mono || bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) && bitmap.buffer) {
            const std::int64_t gx = pen + glyph->bitmap_left;
            // bitmap_top counts upwards from the baseline, which lies ascender pixels below the
            // top: with an ascender of 15 and bitmap_top 12, the glyph starts 3 rows down.
            const std::int64_t gy = top + ascender - glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const std::int64_t y = gy + row;
                if (y < clipTop || y >= clipBottom) continue;
                const unsigned char* line = bitmap.buffer + std::int64_t(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const std::int64_t x = gx + column;
                    // Mono rows hold eight pixels a byte, highest bit first: column 10 is bit 5 of
                    // byte 1. A set bit becomes full coverage, 255.
                    const unsigned a = mono ? ((line[column / 8] >> (7 - column % 8)) & 1) * 255 : line[column];
                    if (x < clipLeft || x >= clipRight || a == 0) continue;
                    // Mixes with the given background colour, not with what the canvas holds.
                    // Adding 127 rounds to nearest, and a = 255 gives exactly the text colour.
                    auto mix = [a](std::uint8_t fg, std::uint8_t bg) {
                        return std::uint8_t((fg * a + bg * (255 - a) + 127) / 255);
                    };
                    std::uint8_t* p = d.at(std::int32_t(x), std::int32_t(y));
                    p[0] = mix(colour.blue, background.blue);
                    p[1] = mix(colour.green, background.green);
                    p[2] = mix(colour.red, background.red);
                }
            }
        }
        // A glyph without a bitmap, such as a space, still moves the pen.
        pen += glyph->advance.x >> 6;
    }
    return true;
}

}  // namespace lumox::platform
