#pragma once

#include <cstdint>

namespace lumox {

// Output format codes of the virtual camera.
inline constexpr std::int32_t kFormatRgb24 = 0;   // blue, green, red; bottom-up when height < 0
inline constexpr std::int32_t kFormatYuy2 = 1;    // Y0 U Y1 V
inline constexpr std::int32_t kFormatI420 = 2;    // Y, U, V planes
inline constexpr std::int32_t kFormatArgb32 = 3;  // alpha, red, green, blue; bottom-up when height < 0

// What the camera's consumer asked for: width, signed height, rate, code.
struct OutputFormat {
    std::int32_t width = 640;
    std::int32_t height = 360;
    float fps = 30.0f;
    std::int32_t format = kFormatI420;
};

// The bytes of one frame of the format (the frame-size rule of each code); 0
// for an unknown code.
std::int64_t frameBytes(std::int32_t format, std::int32_t width, std::int32_t height);

// True when a frame of this size and code, with whatever the scaler writes
// past the nominal size for odd dimensions, fits a frame slot. An unknown code
// is judged at 4 bytes a pixel. Widths and heights from the driver go through
// this before they are used.
bool formatFitsSlot(std::int32_t width, std::int32_t height, std::int32_t format);

// Where a picture of fw x fh lands inside the W x |H| output, keeping its
// aspect ratio (pillarbox or letterbox); format 2 is always stretched.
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
