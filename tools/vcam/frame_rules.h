#pragma once

// lumox-vcam's own reading of the frame table of the driver contract: how
// many bytes a frame of each format code has, whether it fits a slot and
// which way its rows run. Written apart from the engine's code on purpose, so
// that a fault there does not hide behind the same fault here.

#include <cstddef>
#include <cstdint>

namespace lumox::vcam {

inline constexpr std::int32_t kMaxSide = 16384;

// True for the four codes of the contract (RGB24, YUY2, I420, ARGB32).
bool knownFormat(std::int32_t code);

// The bytes of one frame: W x |H| x 3, x 2, x 3 / 2 or x 4 by code; 0 for an
// unknown code, a width below 1 or a height of 0, or a side above kMaxSide.
std::uint64_t frameSize(std::int32_t code, std::int32_t width, std::int32_t height);

// True when such a frame is non-empty and fits one slot's data area.
bool fitsSlot(std::int32_t code, std::int32_t width, std::int32_t height);

// True when the rows land bottom-up: RGB24 and ARGB32 with a negative height.
bool bottomUp(std::int32_t code, std::int32_t height);

// The bytes of one row of a packed format (of the Y plane for I420).
std::size_t rowSize(std::int32_t code, std::int32_t width);

}  // namespace lumox::vcam
