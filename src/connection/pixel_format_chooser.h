#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace lumox {

// The hardware decoder's choice among the pixel formats a codec offers (a list
// ending with AV_PIX_FMT_NONE): none for an empty list, the hardware format
// when offered, otherwise the list's first entry.
AVPixelFormat ChoosePixelFormat(AVPixelFormat hardwareFormat, const AVPixelFormat* offered);

}  // namespace lumox
