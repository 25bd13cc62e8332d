/*
 * Works out how many bytes a frame takes, how far it reaches in a slot, where a picture lands in
 * it and which pointers and strides write it there. formatFitsSlot comes first, since fitPicture
 * and slotPlanes never compare anything with the slot size. The rectangle from the one is the
 * input of the other. A negative height counts by its magnitude; its sign only turns the row order
 * of the two RGB codes.
 */
#include "output/output_format.h"

#include <cstdlib>

#include "output/device_contract.h"

namespace lumox {
namespace {

constexpr std::int64_t kMaxDimension = 16384;

// Widened first, because the magnitude of the lowest 32-bit value does not fit 32 bits.
std::int64_t magnitude(std::int32_t value) { return std::llabs(std::int64_t(value)); }

}  // namespace

std::int64_t frameBytes(PixelFormat format, std::int32_t width, std::int32_t height) {
    const std::int64_t pixels = std::int64_t(width) * magnitude(height);
    switch (format) {
    case PixelFormat::kRgb24: return pixels * 3;
    case PixelFormat::kYuy2: return pixels * 2;
    case PixelFormat::kI420: return pixels * 3 / 2;
    case PixelFormat::kArgb32: return pixels * 4;
    default: return 0;
    }
}

std::int64_t frameExtent(PixelFormat format, std::int32_t width, std::int32_t height) {
    const std::int64_t w = width;
    const std::int64_t a = magnitude(height);
    if (w < 1 || a < 1 || w > kMaxDimension || a > kMaxDimension) return -1;
    switch (format) {
    case PixelFormat::kRgb24: return w * a * 3;
    // A width of 5 takes 3 pairs, so 12 bytes a row where frameBytes counts 10.
    case PixelFormat::kYuy2: return (w + 1) / 2 * 4 * a;  // whole pixel pairs
    case PixelFormat::kI420: {
        // The V plane starts at w*a*5/4 and holds ceil(a/2) rows of ceil(w/2)
        // bytes at a stride of w/2.
        const std::int64_t chromaRows = (a + 1) / 2;
        // For 5 x 5: 31 + 2 * 2 + 3 = 38, one byte past the nominal 37.
        const std::int64_t extent = w * a * 5 / 4 + (chromaRows - 1) * (w / 2) + (w + 1) / 2;
        // The rounded-down stride can also end short of the nominal size: 3 x 8 reaches 35, so 36
        // is returned.
        return extent < w * a * 3 / 2 ? w * a * 3 / 2 : extent;
    }
    default: return w * a * 4;
    }
}

bool formatFitsSlot(std::int32_t width, std::int32_t height, PixelFormat format) {
    const std::int64_t extent = frameExtent(format, width, height);
    return extent >= 0 && extent <= std::int64_t(vdev::kSlotDataSize);
}

FittedRect fitPicture(std::int32_t sourceWidth, std::int32_t sourceHeight, const OutputFormat& output) {
    const std::int64_t w = output.width;
    const std::int64_t a = magnitude(output.height);
    const std::int64_t fw = sourceWidth;
    const std::int64_t fh = sourceHeight;
    FittedRect fitted{std::int32_t(w), std::int32_t(a), 0, 0};
    if (output.format == PixelFormat::kI420) return fitted;
    if (fw <= 0 || fh <= 0 || w <= 0 || a <= 0) return FittedRect{};
    // The margin of 2 lets a nearly matching shape fill the output instead of getting thin bars. A
    // 500 x 400 picture in 640 x 360 gives 502 < 711, so its width is 450, cut to 448 (a multiple
    // of 8), and x is 96.
    if (fw + 2 < (fh * w) / a) {
        fitted.width = std::int32_t(((a * fw) / fh) & ~std::int64_t(7));
        fitted.height = std::int32_t(a);
        fitted.x = std::int32_t((w - fitted.width) / 2);
        // A YUY2 row is made of pixel pairs; an odd column would swap the
        // chroma of every pair.
        if (output.format == PixelFormat::kYuy2) fitted.x &= ~1;
    } else if (fh + 2 < (a * fw) / w) {
        // A 1920 x 800 picture in 640 x 360 gives 802 < 1080, so its height is 266 and y is 47.
        fitted.width = std::int32_t(w);
        fitted.height = std::int32_t(std::llabs((fh * w) / fw));
        fitted.y = std::int32_t((a - fitted.height) / 2);
    }
    return fitted;
}

SlotPlanes slotPlanes(std::uint8_t* slot, const OutputFormat& output, const FittedRect& fitted) {
    SlotPlanes out;
    const std::int64_t w = output.width;
    const std::int64_t a = magnitude(output.height);
    const std::int64_t x = fitted.x;
    const std::int64_t y = fitted.y;
    switch (output.format) {
    case PixelFormat::kRgb24:
    case PixelFormat::kArgb32: {
        const std::int64_t bpp = output.format == PixelFormat::kRgb24 ? 3 : 4;
        if (output.height > 0) {
            out.planes[0] = slot + (y * w + x) * bpp;
            out.strides[0] = int(w * bpp);
        } else {
            // The picture's top row goes to the higher address and the negative stride walks back:
            // with a = 360 and y = 47 it starts at row 312.
            out.planes[0] = slot + ((a - 1 - y) * w + x) * bpp;
            out.strides[0] = -int(w * bpp);
        }
        break;
    }
    case PixelFormat::kYuy2:
        out.planes[0] = slot + (y * w + x) * 2;
        out.strides[0] = int(w * 2);
        break;
    case PixelFormat::kI420:
        out.planes[0] = slot;
        out.planes[1] = slot + w * a;
        // Must stay the same V offset that frameExtent counts from.
        out.planes[2] = slot + (w * a * 5) / 4;
        out.strides[0] = int(w);
        out.strides[1] = int(w / 2);
        out.strides[2] = int(w / 2);
        break;
    default: break;
    }
    // Covers the whole output with its bars, not just the fitted picture.
    out.byteCount = std::uint32_t(frameBytes(output.format, output.width, output.height));
    return out;
}

}  // namespace lumox
