/*
 * Works out frame sizes, row sizes and row direction from a format code and the two sides. Refusal
 * is expressed as size 0, so fitsSlot needs no range checks of its own and relies on frameSize.
 */
#include "frame_rules.h"

#include "contract/device_contract.h"

namespace lumox::vcam {

using vdev::FrameFormat;

bool knownFormat(std::int32_t code) { return code >= 0 && std::uint32_t(code) < vdev::kFormatCodes; }

std::uint64_t frameSize(std::int32_t code, std::int32_t width, std::int32_t height) {
    // The range test comes before the negation below, so the lowest int32 height is refused before
    // it could overflow.
    if (!knownFormat(code) || width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide ||
        height > kMaxSide)
        return 0;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height < 0 ? -height : height);
    switch (FrameFormat(code)) {
    case FrameFormat::kRgb24: return pixels * 3;
    case FrameFormat::kYuy2: return pixels * 2;
    // A full Y plane plus two quarter-size planes: 640x360 gives 230400 * 3 / 2 = 345600 bytes.
    case FrameFormat::kI420: return pixels * 3 / 2;
    case FrameFormat::kArgb32: return pixels * 4;
    }
    return 0;
}

bool fitsSlot(std::int32_t code, std::int32_t width, std::int32_t height) {
    const std::uint64_t size = frameSize(code, width, height);
    return size > 0 && size <= vdev::kSlotDataSize;
}

bool bottomUp(std::int32_t code, std::int32_t height) {
    return height < 0 && (code == std::int32_t(FrameFormat::kRgb24) || code == std::int32_t(FrameFormat::kArgb32));
}

std::size_t rowSize(std::int32_t code, std::int32_t width) {
    // Without this a negative width would become a huge size_t.
    if (width < 1) return 0;
    switch (FrameFormat(code)) {
    case FrameFormat::kRgb24: return std::size_t(width) * 3;
    case FrameFormat::kYuy2: return std::size_t(width) * 2;
    case FrameFormat::kI420: return std::size_t(width);
    case FrameFormat::kArgb32: return std::size_t(width) * 4;
    }
    return 0;
}

}  // namespace lumox::vcam
