#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/mutex.h"
#include "output/picture_scaler.h"

struct AVFrame;

namespace lumox {

// The hand-off of pictures from the active instance's frame writer to the
// preview renderer. The writer offers each picture it wrote (offer): when the
// renderer has drawn the last one (`pending` false), the picture is converted
// there and then, on the frame sink's thread, at the size it is shown, into
// one blue-green-red-alpha picture (rows top-down) and published by setting
// `pending` (release). It goes straight into the renderer's off-screen
// surface when the renderer has handed one of that size (handTarget: the
// surface locked, its memory the frame sink's to write until the picture is
// pending), so Render needs no copy; otherwise into `pixels` (stride
// width * 4), which Render copies. `pendingIn` says which. A picture
// offered while one still waits to be drawn is dropped: the next one comes a
// frame period later, and the host's thread never converts. The renderer
// reads only while `pending` is true (acquire) and clears it last. The export
// layer owns the one the library uses and hands it to the instances and the
// presenter; it outlives both.
class PreviewFrame {
public:
    static constexpr std::int32_t kMaxWidth = 3840;
    static constexpr std::int32_t kMaxHeight = 2160;
    static constexpr std::size_t kBufferSize = std::size_t(kMaxWidth) * kMaxHeight * 4;

    // Allocates the kBufferSize bytes (std::bad_alloc when they cannot be had).
    // They are left as they are: only what a conversion filled is ever read, so
    // pages are touched only as pictures arrive.
    PreviewFrame();
    ~PreviewFrame();
    PreviewFrame(const PreviewFrame&) = delete;
    PreviewFrame& operator=(const PreviewFrame&) = delete;

    // Frame sink's thread: converts `picture` (whose pixels are in the swscale
    // format `format`) when no picture is pending and no other writer is
    // converting one (the active instance just changed); true when it was
    // converted and is now pending.
    bool offer(const AVFrame& picture, int format);

    // A locked surface of a renderer's (`owner`) that the next picture of
    // exactly width x height may be converted into, rows `pitch` bytes apart.
    struct Target {
        std::uint8_t* bits = nullptr;
        std::int32_t pitch = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        const void* owner = nullptr;
    };
    // Host's thread: the surface memory stays valid, and is written by the
    // frame sink only, until the picture converted into it is pending or the
    // owner takes it back. Replaces a target handed before.
    void handTarget(const Target& target);
    // Host's thread: takes `owner`'s target back, waiting for a conversion
    // into it to end; afterwards nothing writes it. With `dropPicture` a
    // pending picture that is in that target is dropped too (the surface is
    // going).
    void revokeTarget(const void* owner, bool dropPicture);

private:
    std::unique_ptr<std::uint8_t[]> buffer_;

    // Held while a picture is converted: one writer at a time.
    Mutex convertMutex_;
    PictureScaler scaler_ GUARDED_BY(convertMutex_){false};
    Target target_ GUARDED_BY(convertMutex_);

public:
    std::uint8_t* const pixels;  // kBufferSize bytes, for the frame's lifetime
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The renderer whose surface holds the pending picture; null: `pixels`.
    // Written with width and height before `pending` is set.
    const void* pendingIn = nullptr;
    std::atomic<bool> pending{false};
};

}  // namespace lumox
