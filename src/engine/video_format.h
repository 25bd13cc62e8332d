#pragma once

#include <cstdint>
#include <vector>

#include "common/video_format.h"

namespace lumox {

// The entry of `formats` (sorted by area) that best matches the target size,
// with the rate nearest `outputFps`; 640 x 480 at 30 when nothing fits.
VideoFormat chooseWantedFormat(const std::vector<VideoFormat>& formats, std::uint32_t targetWidth,
                               std::uint32_t targetHeight, float outputFps);

}  // namespace lumox
