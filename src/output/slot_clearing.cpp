/*
 * Empties frame slots, each a data area followed by a trailer. frameReach turns a format into a
 * byte count, clearedBytes may lower it for YUY2, and clearFrameSlot fills that much;
 * zeroFrameSlot takes its count from the caller and needs no format.
 */
#include "output/slot_clearing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumox {
namespace {

constexpr std::size_t kYuy2BlackBytes = 3840 * 2160 * 2;
constexpr std::size_t kTrailerBytes = vdev::kSlotSize - vdev::kSlotDataSize;
// Y0 U Y1 V of a black pixel pair.
constexpr std::uint8_t kYuy2Black[4] = {0x00, 0x80, 0x00, 0x80};

}  // namespace

std::size_t frameReach(const OutputFormat& format) {
    const std::int64_t extent = frameExtent(format.format, format.width, format.height);
    if (extent < 0) return vdev::kSlotDataSize;
    return std::min(std::size_t(extent), vdev::kSlotDataSize);
}

std::size_t clearedBytes(const OutputFormat& format) {
    const std::size_t bytes = frameReach(format);
    // A YUY2 extent is whole pixel pairs (4 bytes), as is the cap.
    return format.format == PixelFormat::kYuy2 ? std::min(bytes, kYuy2BlackBytes) : bytes;
}

void clearFrameSlot(const vdev::SlotRef& slot, const OutputFormat& format) {
    // Ready is dropped before the data is touched, so a half-cleared slot is not marked as filled.
    slot.setReady(false);
    slot.setByteCount(0);
    slot.setStamp(0.0f);
    const std::size_t bytes = clearedBytes(format);
    std::uint8_t* data = slot.data();
    // Zeros would not be black in YUY2: neutral chroma is 0x80, so the four-byte pattern is
    // repeated instead.
    if (format.format == PixelFormat::kYuy2) {
        for (std::size_t i = 0; i < bytes; i += 4) std::memcpy(data + i, kYuy2Black, 4);
    } else {
        std::memset(data, 0, bytes);
    }
}

void zeroFrameSlot(const vdev::SlotRef& slot, std::size_t dataBytes) {
    std::memset(slot.data(), 0, std::min(dataBytes, vdev::kSlotDataSize));
    std::memset(slot.data() + vdev::kSlotDataSize, 0, kTrailerBytes);
}

}  // namespace lumox
