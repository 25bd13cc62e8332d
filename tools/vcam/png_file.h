#pragma once

#include <cstdint>
#include <string>

namespace lumox::vcam {

// Writes `width` x `height` RGB (8 bits each, rows top down, no padding) to a
// PNG file at `path`; false when the file cannot be written. Linux uses
// libpng (png_file_libpng.cpp); the Windows build, which has no libpng,
// writes uncompressed deflate blocks (png_file_stored.cpp).
bool savePng(const std::string& path, const std::uint8_t* rgb, int width, int height);

}  // namespace lumox::vcam
