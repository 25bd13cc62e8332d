/*
 * Scans the whole offered list, so the hardware format wins at any position; a null list counts as
 * empty.
 */
#include "connection/pixel_format_chooser.h"

namespace lumox {

AVPixelFormat ChoosePixelFormat(AVPixelFormat hardwareFormat, const AVPixelFormat* offered) {
    if (!offered || offered[0] == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == hardwareFormat) return hardwareFormat;
    return offered[0];
}

}  // namespace lumox
