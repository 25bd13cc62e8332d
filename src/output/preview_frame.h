#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "output/picture_scaler.h"

struct AVFrame;

namespace lumox {

// The hand-off of pictures from the active instance's frame writer to the
// preview renderer, in two steps. The writer offers each decoded picture as a
// reference of its own (offer), which replaces the one held before: at most
// one picture is held, the latest, and the decoder's copy may be reused or
// freed at once. The consumer converts the held picture when it takes it
// (convertLatest), on its own thread, into one blue-green-red-alpha picture
// (rows top-down, stride width * 4) in `pixels`. That picture is written only
// while `pending` is false and then published by setting it (release); the
// renderer reads only while it is true (acquire) and clears it last. The
// export layer owns the one the library uses and hands it to the instances and
// the presenter; it outlives both.
class PreviewFrame {
public:
    static constexpr std::int32_t kMaxWidth = 3840;
    static constexpr std::int32_t kMaxHeight = 2160;
    static constexpr std::size_t kBufferSize = std::size_t(kMaxWidth) * kMaxHeight * 4;

    struct PictureFree {
        void operator()(AVFrame* picture) const;
    };
    // A reference of the hand-off's own to a decoded picture.
    using Picture = std::unique_ptr<AVFrame, PictureFree>;

    // Allocates the kBufferSize bytes (std::bad_alloc when they cannot be had).
    // They are left as they are: only what a conversion filled is ever read, so
    // pages are touched only as pictures arrive.
    PreviewFrame();
    ~PreviewFrame();
    PreviewFrame(const PreviewFrame&) = delete;
    PreviewFrame& operator=(const PreviewFrame&) = delete;

    // Writer thread: holds a new reference to `picture` (whose pixels are in
    // the swscale format `format`) in place of the one held before. Costs a
    // reference, no pixel work; a picture that cannot be referenced is dropped.
    void offer(const AVFrame& picture, int format);

    // Consumer thread: when no picture is pending and one is held, converts it
    // at the size it is shown into `pixels` and sets `pending`; true then.
    bool convertLatest();

    // The two halves of convertLatest, for a consumer that converts later: the
    // held picture (null when none), which is then no longer held, and its
    // conversion (false when it cannot be shown or a picture is pending).
    Picture takeLatest();
    bool convert(const AVFrame& picture);

private:
    std::unique_ptr<std::uint8_t[]> buffer_;

    std::mutex mutex_;  // guards latest_
    Picture latest_;

    PictureScaler scaler_{false};  // the consumer's only

public:
    std::uint8_t* const pixels;  // kBufferSize bytes, for the frame's lifetime
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::atomic<bool> pending{false};
};

}  // namespace lumox
