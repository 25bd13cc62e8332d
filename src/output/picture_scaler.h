#pragma once

#include <cstdint>

struct SwsContext;

namespace lumox {

// One swscale context, kept while the sizes and formats stay the same and
// made again when one changes. A large picture that is scaled (not just
// converted at its size) goes to a few slice threads (kMaxThreads at most,
// never more than the processors); a small one stays on the calling thread,
// where threads cost more than they save. Only swscale's frame interface
// runs the slice threads, so scale() hands it views of the caller's planes
// that own nothing and are let go before it returns.
//
// swscale's vector code writes whole blocks of pixels: a row whose width is
// not a multiple of the block is written past its end, into the next row (or,
// bottom-up, into the row above, already written), and a slice thread may do
// that after its neighbour wrote its first row. Destinations with such rows
// are scaled into the scaler's own padded planes and their rows copied out,
// so no byte outside the picture is ever written.
// Used by one thread at a time; the context lives as long as the scaler.
class PictureScaler {
public:
    // Two threads nearly halve a 1080p scale; more shorten it a little further
    // at a clearly higher CPU cost per picture (bench/README.md).
    static constexpr int kMaxThreads = 2;
    // Source pixels from which the slice threads pay (1280 x 720).
    static constexpr std::int64_t kThreadedSourcePixels = std::int64_t(1280) * 720;
    // Rows whose every plane is a multiple of this many pixels wide are
    // written in place; swscale's widest store covers 16 pixels.
    static constexpr int kRowPixelAlignment = 16;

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
    bool prepareStaging();
    bool run(const std::uint8_t* const sourcePlanes[], const int sourceStrides[], std::uint8_t* const planes[],
             const int strides[]);

    const bool threaded_;
    SwsContext* context_ = nullptr;
    int threads_ = 1;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int sourceFormat_ = -1;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    // The padded planes for destinations whose rows swscale overruns.
    std::uint8_t* staging_ = nullptr;
    std::uint8_t* stagingPlanes_[4] = {};
    int stagingStrides_[4] = {};
    int rowBytes_[4] = {};
    int rows_[4] = {};
};

}  // namespace lumox
