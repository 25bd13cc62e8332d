#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "output/output_format.h"

namespace lumox {

// The swscale pixel format a camera frame of `format` is written in (RGB24
// is stored B, G, R); AV_PIX_FMT_NONE for a code the writer does not know.
inline AVPixelFormat scalerFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::kRgb24: return AV_PIX_FMT_BGR24;
    case PixelFormat::kYuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
    case PixelFormat::kArgb32: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace lumox
