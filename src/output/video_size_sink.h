#pragma once

#include <cstdint>

namespace lumox {

// Where the frame writer reports the size of the pictures it receives.
class VideoSizeSink {
public:
    virtual void ReportVideoSize(std::int32_t width, std::int32_t height) = 0;
    virtual ~VideoSizeSink() = default;
};

}  // namespace lumox
