#pragma once

#include <cstdint>

namespace lumox {

// A capture format as the phone offers it and the engine requests it.
struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0.0f;
};

}  // namespace lumox
