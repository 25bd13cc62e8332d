#pragma once

#include <cstdint>

struct SwsContext;

namespace lumox {

// One swscale context, kept while the sizes and formats stay the same and
// made again when one changes. A large picture is scaled by a few slice
// threads (kMaxThreads at most, never more than the processors); a small one
// by the calling thread alone, where threads cost more than they save. Only
// swscale's frame interface runs the slice threads, so scale() hands it views
// of the caller's planes that own nothing and are let go before it returns.
// Used by one thread at a time; the context lives as long as the scaler.
class PictureScaler {
public:
    static constexpr int kMaxThreads = 4;
    // Source pixels from which the slice threads pay (1280 x 720).
    static constexpr std::int64_t kThreadedSourcePixels = std::int64_t(1280) * 720;

    // `threaded` false keeps every conversion on the calling thread.
    explicit PictureScaler(bool threaded = true) : threaded_(threaded) {}
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Makes the context for these sizes and formats (AVPixelFormat values)
    // unless it is the current one; false when swscale cannot make it.
    bool prepare(int sourceWidth, int sourceHeight, int sourceFormat, int width, int height, int format);

    // Scales the whole source (planes and strides as swscale takes them) into
    // the destination planes with the context prepare() made; false when
    // there is none or swscale failed.
    bool scale(const std::uint8_t* const sourcePlanes[], const int sourceStrides[], std::uint8_t* const planes[],
               const int strides[]);

    // The slice threads of the current context (1 without threads).
    int threads() const { return threads_; }

private:
    void reset();

    const bool threaded_;
    SwsContext* context_ = nullptr;
    int threads_ = 1;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int sourceFormat_ = -1;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
};

}  // namespace lumox
