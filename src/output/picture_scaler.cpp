#include "output/picture_scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <thread>

namespace lumox {
namespace {

constexpr int kPlanes = 4;

int threadsFor(bool threaded, int sourceWidth, int sourceHeight) {
    if (!threaded || std::int64_t(sourceWidth) * sourceHeight < PictureScaler::kThreadedSourcePixels) return 1;
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(int(processors), 1, PictureScaler::kMaxThreads);
}

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FrameView = std::unique_ptr<AVFrame, FrameFree>;

void keepMemory(void*, std::uint8_t*) {}

// A frame over planes the caller owns: its one buffer reference frees
// nothing, so the planes must outlive every reference (swscale drops its own
// before sws_scale_frame returns). Null when it cannot be allocated.
FrameView viewOf(const std::uint8_t* const planes[], const int strides[], int width, int height, int format) {
    FrameView frame(av_frame_alloc());
    if (!frame) return nullptr;
    auto* first = const_cast<std::uint8_t*>(planes[0]);
    frame->buf[0] = av_buffer_create(first, 1, keepMemory, nullptr, 0);
    if (!frame->buf[0]) return nullptr;
    for (int i = 0; i < kPlanes; ++i) {
        frame->data[i] = const_cast<std::uint8_t*>(planes[i]);
        frame->linesize[i] = strides[i];
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    return frame;
}

}  // namespace

PictureScaler::~PictureScaler() { reset(); }

void PictureScaler::reset() {
    sws_freeContext(context_);
    context_ = nullptr;
    threads_ = 1;
}

bool PictureScaler::prepare(int sourceWidth, int sourceHeight, int sourceFormat, int width, int height, int format) {
    if (context_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && sourceFormat == sourceFormat_ &&
        width == width_ && height == height_ && format == format_)
        return true;
    reset();
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    sourceFormat_ = sourceFormat;
    width_ = width;
    height_ = height;
    format_ = format;

    SwsContext* context = sws_alloc_context();
    if (!context) return false;
    const int threads = threadsFor(threaded_, sourceWidth, sourceHeight);
    const bool set = av_opt_set_int(context, "srcw", sourceWidth, 0) >= 0 &&
                     av_opt_set_int(context, "srch", sourceHeight, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", sourceFormat, 0) >= 0 &&
                     av_opt_set_int(context, "dstw", width, 0) >= 0 &&
                     av_opt_set_int(context, "dsth", height, 0) >= 0 &&
                     av_opt_set_int(context, "dst_format", format, 0) >= 0 &&
                     av_opt_set_int(context, "sws_flags", SWS_FAST_BILINEAR, 0) >= 0 &&
                     av_opt_set_int(context, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return false;
    }
    context_ = context;
    threads_ = threads;
    return true;
}

bool PictureScaler::scale(const std::uint8_t* const sourcePlanes[], const int sourceStrides[],
                          std::uint8_t* const planes[], const int strides[]) {
    if (!context_) return false;
    if (threads_ > 1) {
        const FrameView source = viewOf(sourcePlanes, sourceStrides, sourceWidth_, sourceHeight_, sourceFormat_);
        const FrameView destination = viewOf(planes, strides, width_, height_, format_);
        // Without the views (no memory for them) the caller's thread does it.
        if (source && destination) return sws_scale_frame(context_, destination.get(), source.get()) >= 0;
    }
    return sws_scale(context_, sourcePlanes, sourceStrides, 0, sourceHeight_, planes, strides) > 0;
}

}  // namespace lumox
