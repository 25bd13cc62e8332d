/*
 * Turns a 24-bit canvas picture into the output's pixel format, using two buffers of the caller.
 * 24-bit output is a plain row copy into slot0. For the other formats swscale writes slot0 in a
 * layout with chroma rounded up, and the result is repacked into slot1 in the exact layout of the
 * output frame. The swscale context is kept between calls, and input that cannot be converted
 * gives an empty frame.
 */
#include "output/placeholder_conversion.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "output/device_contract.h"

namespace lumox {
namespace {

// Ties the tail padding that convert() demands to libavcodec's own figure for readers that
// overrun; a larger figure there stops the build.
static_assert(kScalerSourcePadding >= AV_INPUT_BUFFER_PADDING_SIZE);

// Room left after a converted picture for the scaler's writes past a row.
constexpr std::size_t kScratchMargin = 256;

// The exact output size, with I420 rounded down: 3 x 3 pixels give 13 bytes, while swscale's
// planes take 9 + 4 + 4 = 17.
std::size_t frameBytes(std::size_t width, std::size_t rows, PixelFormat format) {
    const std::size_t pixels = width * rows;
    switch (format) {
    case PixelFormat::kRgb24: return pixels * 3;
    case PixelFormat::kYuy2: return pixels * 2;
    case PixelFormat::kI420: return pixels * 3 / 2;
    default: return pixels * 4;
    }
}

// kRgb24 does not get this far, as convert() returns before it; the default stands for ARGB.
AVPixelFormat scalerFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::kYuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_ARGB;
    }
}

}  // namespace

PlaceholderConversion::~PlaceholderConversion() { sws_freeContext(scaler_); }

PlaceholderConversion::Frame PlaceholderConversion::convert(const BgrPicture& picture, PixelFormat format,
                                                            bool bottomUp, std::uint8_t* slot0,
                                                            std::uint8_t* slot1) {
    const std::int32_t w = picture.width;
    const std::int32_t a = picture.rows;
    // The stride must cover a full row, which also rejects a negative one: row order is told by
    // topDown alone.
    if (!picture.pixels || !slot0 || !slot1 || w <= 0 || a <= 0 || format < PixelFormat::kRgb24 ||
        format > PixelFormat::kArgb32 || std::int64_t(picture.stride) < std::int64_t(w) * 3)
        return {};
    const std::size_t bytes = frameBytes(std::size_t(w), std::size_t(a), format);
    if (bytes > vdev::kSlotDataSize) return {};
    const std::uint8_t* canvas = picture.pixels;
    const std::int32_t stride = picture.stride;

    // Rows keep their order in memory and only lose the stride's padding, so topDown and bottomUp
    // have no effect here.
    if (format == PixelFormat::kRgb24) {
        const std::size_t row = std::size_t(w) * 3;
        for (std::int32_t y = 0; y < a; ++y) std::memcpy(slot0 + y * row, canvas + std::size_t(y) * stride, row);
        return {slot0, std::int32_t(bytes)};
    }
    // Checked after the 24-bit copy, which reads no byte past a row and needs no padding.
    if (picture.tailBytes < kScalerSourcePadding) return {};

    const std::size_t pixels = std::size_t(w) * std::size_t(a);
    const std::size_t chromaWidth = (std::size_t(w) + 1) / 2;
    const std::size_t chromaRows = (std::size_t(a) + 1) / 2;
    std::uint8_t* planes[4] = {slot0};
    int strides[4] = {};
    std::size_t scratch = 0;
    switch (format) {
    case PixelFormat::kYuy2:
        // Pixels come in pairs of 4 bytes, so an odd width needs a whole last pair: width 5 gives
        // a stride of 12, of which 10 bytes are output.
        strides[0] = int(chromaWidth * 4);
        scratch = chromaWidth * 4 * a;
        break;
    case PixelFormat::kI420:
        planes[1] = slot0 + pixels;
        planes[2] = planes[1] + chromaWidth * chromaRows;
        strides[0] = w;
        strides[1] = strides[2] = int(chromaWidth);
        scratch = pixels + 2 * chromaWidth * chromaRows;
        break;
    default:
        strides[0] = w * 4;
        scratch = pixels * 4;
        break;
    }
    // The earlier limit covered only the packed frame; this layout can be larger, and slot0 must
    // hold it with the margin.
    if (scratch + kScratchMargin > vdev::kSlotDataSize) return {};

    // Returns the same context while the parameters match, otherwise frees it and makes another,
    // so the result must replace scaler_ even when null.
    scaler_ = sws_getCachedContext(scaler_, w, a, AV_PIX_FMT_BGR24, w, a, scalerFormat(format), SWS_FAST_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!scaler_) return {};
    // The source seen from its top row, whatever its row order.
    const std::uint8_t* source[4] = {picture.topDown ? canvas : canvas + std::size_t(a - 1) * stride};
    // A bottom-up canvas is read from its last row in memory with a negative step: 4 rows of
    // stride 12 start at byte 36 and go back 12 each.
    const int sourceStride[4] = {picture.topDown ? stride : -stride};
    sws_scale(scaler_, source, sourceStride, 0, a, planes, strides);

    switch (format) {
    case PixelFormat::kYuy2: {  // rows of w * 2 bytes, top-down
        const std::size_t row = std::size_t(w) * 2;
        for (std::int32_t y = 0; y < a; ++y) std::memcpy(slot1 + y * row, slot0 + y * strides[0], row);
        break;
    }
    case PixelFormat::kI420: {  // planes at 0, w * a and w * a * 5 / 4 with chroma stride w / 2
        std::memcpy(slot1, slot0, pixels);
        const std::size_t chromaStride = std::size_t(w) / 2;
        // Repacks chroma from rounded-up rows to a stride of w / 2. For 3 x 4 pixels the stride is
        // 1 and 3 U bytes are due, but the plane has 2 rows, so the third byte repeats row 1.
        // Width 1 gives stride 0, where each byte takes a row of its own instead of dividing by
        // zero.
        auto fill = [&](std::uint8_t* out, std::size_t count, const std::uint8_t* plane) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t row = chromaStride ? i / chromaStride : i;
                const std::size_t column = chromaStride ? i % chromaStride : 0;
                out[i] = plane[std::min(row, chromaRows - 1) * chromaWidth + column];
            }
        };
        fill(slot1 + pixels, pixels * 5 / 4 - pixels, planes[1]);
        fill(slot1 + pixels * 5 / 4, bytes - pixels * 5 / 4, planes[2]);
        break;
    }
    default: {  // top-down, or bottom-up when asked
        const std::size_t row = std::size_t(w) * 4;
        for (std::int32_t y = 0; y < a; ++y) {
            // With 4 rows and bottomUp set, row 0 lands in row 3.
            const std::int32_t target = bottomUp ? a - 1 - y : y;
            std::memcpy(slot1 + target * row, slot0 + y * row, row);
        }
        break;
    }
    }
    return {slot1, std::int32_t(bytes)};
}

}  // namespace lumox
