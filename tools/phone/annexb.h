#pragma once

// Splits an Annex-B elementary stream (H.264 or HEVC) into access units. The
// input is untrusted: bytes before the first start code are skipped, empty NAL
// units are ignored, and nothing past the end is read.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "options.h"

namespace lumox::phone {

struct Span {
    std::size_t offset;
    std::size_t size;
};

// Access units in stream order, each starting at its first start code.
std::vector<Span> splitAccessUnits(const std::uint8_t* data, std::size_t size, VideoCodec codec);

}  // namespace lumox::phone
