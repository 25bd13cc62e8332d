#pragma once

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace lumox::platform {

// The FFmpeg hardware device type through which this target decodes HEVC.
AVHWDeviceType hevcHardwareDeviceType();

}  // namespace lumox::platform
