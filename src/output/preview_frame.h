#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumox {

// The process-wide single-slot hand-off of one blue-green-red-alpha picture
// (rows top-down, stride width * 4) from the active instance's frame writer to
// the preview renderer. The writer fills it only while `pending` is false and
// then sets it (release); the renderer reads only while it is true (acquire)
// and clears it last.
struct PreviewFrame {
    static constexpr std::int32_t kMaxWidth = 3840;
    static constexpr std::int32_t kMaxHeight = 2160;
    static constexpr std::size_t kBufferSize = std::size_t(kMaxWidth) * kMaxHeight * 4;

    static PreviewFrame& instance();

    std::uint8_t* pixels;  // kBufferSize bytes, allocated once for the process
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::atomic<bool> pending{false};
};

}  // namespace lumox
