#include "output/gif_decoder.h"

#include <algorithm>
#include <array>
#include <new>

#include "output/gif_byte_reader.h"
#include "output/gif_lzw.h"

namespace lumox {
namespace {

constexpr std::uint8_t kImageIntroducer = 0x2C;
constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;

GifColourTable readColourTable(GifByteReader& reader, int exponent) {
    // Callers pass 1 to 8, so a table has 2 to 256 entries; entries past the end of the data come
    // out black.
    GifColourTable table(std::size_t(1) << exponent);
    for (GifColour& colour : table) {
        colour.red = reader.byte();
        colour.green = reader.byte();
        colour.blue = reader.byte();
    }
    return table;
}

// Skips data sub-blocks up to and including the zero-length one (or the end).
void skipSubBlocks(GifByteReader& reader) {
    for (;;) {
        // At the end of the data this reads 0, the same as a terminator, so the loop cannot run
        // on.
        const std::uint8_t length = reader.byte();
        if (length == 0) return;
        reader.skip(length);
    }
}

// The first sub-block of an extension (zero-filled where the data ends); the
// others are skipped.
GifExtension readExtension(GifByteReader& reader) {
    GifExtension extension;
    extension.label = reader.byte();
    const std::uint8_t length = reader.byte();
    // A zero length is itself the terminator; skipping sub-blocks here would swallow the start of
    // the next block.
    if (length == 0) return extension;
    GifSubBlock block(length);
    for (std::uint8_t& b : block) b = reader.byte();
    extension.subBlocks.push_back(std::move(block));
    skipSubBlocks(reader);
    return extension;
}

// Reads one image block and decodes the part of it that lies on the screen.
GifImage readImage(GifByteReader& reader, const GifScreen& screen) {
    GifImage image;
    image.left = reader.word();
    image.top = reader.word();
    image.width = reader.word();
    image.height = reader.word();
    const std::uint8_t packed = reader.byte();
    image.localTable = (packed & 0x80) != 0;
    image.interlaced = (packed & 0x40) != 0;
    image.sorted = (packed & 0x20) != 0;
    image.reserved = (packed >> 3) & 0x03;
    image.tableSizeExponent = (packed & 0x07) + 1;
    if (image.localTable) image.localColours = readColourTable(reader, image.tableSizeExponent);

    // Only the part on the screen is stored: on a screen 100 wide, an image 20 wide at left 90
    // keeps 10 columns, and one at left 120 gives -20, clamped to 0.
    image.clipWidth = std::clamp(screen.width - image.left, 0, image.width);
    image.clipHeight = std::clamp(screen.height - image.top, 0, image.height);
    image.indexes.assign(std::size_t(image.clipWidth) * std::size_t(image.clipHeight), 0);

    const int minCodeSize = reader.byte();
    if (minCodeSize > GifLzwDecoder::kMaxMinCodeSize) {
        // No code of this size fits 12 bits: the image stays at index 0.
        skipSubBlocks(reader);
        return image;
    }
    GifLzwDecoder lzw(reader, minCodeSize);
    auto decodeRow = [&](int row) {
        // Rows below the screen are decoded too, without an output range, because the codes form
        // one stream for the whole image and later rows, in interlaced order, may be visible.
        GifRowWindow window;
        window.width = image.width;
        if (row < image.clipHeight && image.clipWidth > 0) {
            window.count = image.clipWidth;
            window.out = image.indexes.data() + std::size_t(row) * std::size_t(image.clipWidth);
        }
        lzw.decodeRow(window);
    };
    if (image.interlaced) {
        // Rows arrive in four passes: for a height of 10 they are 0 and 8, then 4, then 2 and 6,
        // then 1, 3, 5, 7 and 9.
        static constexpr std::array<int, 4> kStart = {0, 4, 2, 1};
        static constexpr std::array<int, 4> kStep = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < image.height; row += kStep[pass]) decodeRow(row);
    } else {
        for (int row = 0; row < image.height; ++row) decodeRow(row);
    }
    // Once the decoder has met the end of the image data, another skip would eat into the
    // following block.
    if (!lzw.endOfData()) skipSubBlocks(reader);
    return image;
}

// Settings for the next image only; decode resets them after each frame, kept or dropped, so they
// do not carry over to a later image.
struct GraphicControl {
    bool pending = false;
    bool transparent = false;
    int disposal = 0;
    int delayCs = 0;
    std::uint8_t transparentIndex = 0;
};

// Decodes into `result`, which holds whole frames only at every point, so a
// decode that runs out of memory midway leaves the frames taken so far.
void decodeInto(std::span<const std::uint8_t> data, const GifDecodeLimits& limits, GifDecodeResult& result) {
    GifByteReader reader(data);

    // "GIF" and a three-character version, which is not checked.
    const std::uint8_t g = reader.byte();
    const std::uint8_t i = reader.byte();
    const std::uint8_t f = reader.byte();
    for (int version = 0; version < 3; ++version) reader.byte();
    if (g != 'G' || i != 'I' || f != 'F') return;

    GifScreen screen;
    screen.width = reader.word();
    screen.height = reader.word();
    const std::uint8_t packed = reader.byte();
    screen.globalTable = (packed & 0x80) != 0;
    screen.colourResolution = ((packed >> 4) & 0x07) + 1;
    screen.sorted = (packed & 0x08) != 0;
    screen.tableSizeExponent = (packed & 0x07) + 1;
    screen.backgroundIndex = reader.byte();
    screen.aspect = reader.byte();
    if (screen.globalTable) screen.globalColours = readColourTable(reader, screen.tableSizeExponent);
    result.width = screen.width;
    result.height = screen.height;

    const std::int64_t screenPixels = std::int64_t(screen.width) * screen.height;
    // A screen without area has nothing to draw on: the file is refused.
    if (screenPixels == 0) return;
    // A canvas this large is never allocated, so no frame could be kept.
    if (screenPixels > limits.maxScreenPixels) return;
    const std::size_t frameBytes = std::size_t(screenPixels) * 4;

    std::array<std::uint8_t, 4> background = {0, 0, 0, 0};
    if (screen.backgroundIndex < screen.globalColours.size()) {
        const GifColour& c = screen.globalColours[screen.backgroundIndex];
        background = {c.red, c.green, c.blue, 0};
    }

    std::vector<std::uint8_t> canvas;
    bool canvasMade = false;
    GraphicControl control;
    std::int64_t totalBytes = 0;

    for (;;) {
        const std::uint8_t introducer = reader.byte();
        if (introducer == kExtensionIntroducer) {
            const GifExtension extension = readExtension(reader);
            if (extension.label == kGraphicControlLabel && !extension.subBlocks.empty() &&
                extension.subBlocks[0].size() == 4) {
                const GifSubBlock& b = extension.subBlocks[0];
                control.pending = true;
                control.transparent = (b[0] & 0x01) != 0;
                control.disposal = (b[0] >> 2) & 0x07;
                control.delayCs = b[1] | (b[2] << 8);
                control.transparentIndex = b[3];
            }
            continue;
        }
        if (introducer != kImageIntroducer) break;  // the trailer, the end, or garbage

        const GifImage image = readImage(reader, screen);
        if (result.frames.size() >= limits.maxFrames ||
            totalBytes + std::int64_t(frameBytes) > limits.maxTotalFrameBytes)
            break;  // no further frame can be kept
        if (!canvasMade) {
            try {
                canvas.assign(frameBytes, 0);
            } catch (const std::bad_alloc&) {
                break;
            }
            canvasMade = true;
        }

        const std::int32_t delayMs = control.pending ? control.delayCs * 10 : 100;
        const GifColourTable& colours = image.localTable ? image.localColours : screen.globalColours;
        // An image wholly right of the screen has no pixel on it, and its
        // rows would start past the end of the canvas.
        const int drawnRows = image.clipWidth > 0 ? image.clipHeight : 0;
        for (int row = 0; row < drawnRows; ++row) {
            const std::uint8_t* indexes = image.indexes.data() + std::size_t(row) * image.clipWidth;
            std::uint8_t* out = canvas.data() + (std::size_t(image.top + row) * screen.width + image.left) * 4;
            for (int column = 0; column < image.clipWidth; ++column, out += 4) {
                const std::uint8_t index = indexes[column];
                if (control.pending && control.transparent && index == control.transparentIndex) {
                    if (control.disposal == 2) std::copy(background.begin(), background.end(), out);
                    continue;
                }
                // An index past the table in use leaves the canvas as it is.
                if (index >= colours.size()) continue;
                out[0] = colours[index].red;
                out[1] = colours[index].green;
                out[2] = colours[index].blue;
                out[3] = 255;
            }
        }

        GifFrame frame;
        frame.width = screen.width;
        frame.height = screen.height;
        frame.delayMs = delayMs;
        try {
            frame.pixels = canvas;
        } catch (const std::bad_alloc&) {
            control = {};
            continue;  // this frame is dropped; the canvas goes on
        }
        result.frames.push_back(std::move(frame));
        totalBytes += std::int64_t(frameBytes);
        result.durationSeconds += delayMs / 1000.0;
        control = {};
    }
}

}  // namespace

GifDecodeResult GifDecoder::decode(std::span<const std::uint8_t> data, const GifDecodeLimits& limits) {
    GifDecodeResult result;
    try {
        decodeInto(data, limits, result);
    } catch (const std::bad_alloc&) {
        // Memory ran out: the frames decoded so far are the file's.
    }
    return result;
}

}  // namespace lumox
