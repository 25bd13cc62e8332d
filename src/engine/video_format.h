#pragma once

#include <cstdint>
#include <vector>

namespace lumox {

// A capture format as the phone offers it and the engine requests it.
struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0.0f;
};

// The entry of `formats` (sorted by area) that best matches the target size,
// with the rate nearest `outputFps`; 640 x 480 at 30 when nothing fits.
VideoFormat chooseWantedFormat(const std::vector<VideoFormat>& formats, std::uint32_t targetWidth,
                               std::uint32_t targetHeight, float outputFps);

}  // namespace lumox
