#pragma once

#include <cstdint>

namespace lumox {

// Output pixel formats of the virtual camera; the values are the driver's format
// codes, and a code from the driver may be any other value too.
enum class PixelFormat : std::int32_t {
    kRgb24 = 0,   // blue, green, red; bottom-up when height < 0
    kYuy2 = 1,    // Y0 U Y1 V
    kI420 = 2,    // Y, U, V planes
    kArgb32 = 3,  // alpha, red, green, blue; bottom-up when height < 0
};

// A format code as the driver or a command line gives it, and back.
constexpr PixelFormat pixelFormatOf(std::int32_t code) { return static_cast<PixelFormat>(code); }
constexpr std::int32_t formatCode(PixelFormat format) { return static_cast<std::int32_t>(format); }

// What the camera's consumer asked for: width, signed height, rate, code.
struct OutputFormat {
    std::int32_t width = 640;
    std::int32_t height = 360;
    float fps = 30.0f;
    PixelFormat format = PixelFormat::kI420;
};

// The bytes of one frame of the format (the frame-size rule of each code); 0
// for an unknown code.
std::int64_t frameBytes(PixelFormat format, std::int32_t width, std::int32_t height);

// The bytes from a slot's start that a frame of this size and code reaches,
// with whatever the scaler writes past the nominal size for odd dimensions;
// an unknown code is judged at 4 bytes a pixel. -1 for a width or height
// that is 0, negative (width) or larger than 16384.
std::int64_t frameExtent(PixelFormat format, std::int32_t width, std::int32_t height);

// True when a frame of this size and code, with whatever the scaler writes
// past the nominal size for odd dimensions, fits a frame slot. An unknown code
// is judged at 4 bytes a pixel. Widths and heights from the driver go through
// this before they are used.
bool formatFitsSlot(std::int32_t width, std::int32_t height, PixelFormat format);

// Where a picture of fw x fh lands inside the W x |H| output, keeping its
// aspect ratio (pillarbox or letterbox); I420 is always stretched.
struct FittedRect {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};
FittedRect fitPicture(std::int32_t sourceWidth, std::int32_t sourceHeight, const OutputFormat& output);

// The destination planes of a fitted picture inside a slot's data area.
struct SlotPlanes {
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    std::uint32_t byteCount = 0;
};
SlotPlanes slotPlanes(std::uint8_t* slot, const OutputFormat& output, const FittedRect& fitted);

}  // namespace lumox
