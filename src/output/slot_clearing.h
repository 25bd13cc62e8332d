#pragma once

#include <cstddef>

#include "output/device_contract.h"
#include "output/output_format.h"

namespace lumox {

// The bytes of a FrameSlot's data a frame of `format` reaches (frameExtent,
// at most the data area); the whole data area for a size out of range.
// Bytes past this are never read for a frame of the format.
std::size_t frameReach(const OutputFormat& format);

// How much of a FrameSlot's data a clear for `format` writes: frameReach,
// except that YUY2 black stops at 3840 x 2160 x 2 bytes, as it always has.
std::size_t clearedBytes(const OutputFormat& format);

// Empties one FrameSlot for `format`: trailer words 0, the first
// clearedBytes(format) bytes of data black for YUY2, zeros otherwise.
void clearFrameSlot(const vdev::SlotRef& slot, const OutputFormat& format);

// Zeroes one FrameSlot's whole trailer and the first `dataBytes` bytes of its
// data (at most the data area).
void zeroFrameSlot(const vdev::SlotRef& slot, std::size_t dataBytes);

}  // namespace lumox
