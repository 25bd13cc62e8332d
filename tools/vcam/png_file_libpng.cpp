/*
 * Writes the image through libpng row by row, folding its errors and those of stdio into one bool.
 */
#include "png_file.h"

#include <png.h>

#include <cstdio>

namespace lumox::vcam {

bool savePng(const std::string& path, const std::uint8_t* rgb, int width, int height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // libpng reports errors by jumping back here with a nonzero value; the writing block is then
    // skipped and control goes straight to the cleanup.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < height; ++row)
            png_write_row(png, const_cast<png_bytep>(rgb + std::size_t(row) * std::size_t(width) * 3));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose comes first so that the file is closed even after a failure, and because buffered
    // data may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

}  // namespace lumox::vcam
