#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumox {

// The single-slot hand-off of one blue-green-red-alpha picture (rows top-down,
// stride width * 4) from the active instance's frame writer to the preview
// renderer. The writer fills it only while `pending` is false and then sets it
// (release); the renderer reads only while it is true (acquire) and clears it
// last. The export layer owns the one the library uses and hands it to the
// instances and the presenter; it outlives both.
class PreviewFrame {
public:
    static constexpr std::int32_t kMaxWidth = 3840;
    static constexpr std::int32_t kMaxHeight = 2160;
    static constexpr std::size_t kBufferSize = std::size_t(kMaxWidth) * kMaxHeight * 4;

    // Allocates the kBufferSize bytes (std::bad_alloc when they cannot be had).
    // They are left as they are: only what a writer filled is ever read, so
    // pages are touched only as pictures arrive.
    PreviewFrame();
    PreviewFrame(const PreviewFrame&) = delete;
    PreviewFrame& operator=(const PreviewFrame&) = delete;

private:
    std::unique_ptr<std::uint8_t[]> buffer_;

public:
    std::uint8_t* const pixels;  // kBufferSize bytes, for the frame's lifetime
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::atomic<bool> pending{false};
};

}  // namespace lumox
