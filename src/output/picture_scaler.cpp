#include "output/picture_scaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace lumox {
namespace {

int threadsFor(bool threaded, int sourceWidth, int sourceHeight) {
    if (!threaded || std::int64_t(sourceWidth) * sourceHeight < PictureScaler::kThreadedSourcePixels) return 1;
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(int(processors), 1, PictureScaler::kMaxThreads);
}

}  // namespace

PictureScaler::~PictureScaler() { reset(); }

void PictureScaler::reset() {
    sws_freeContext(context_);
    context_ = nullptr;
    threads_ = 1;
}

SwsContext* PictureScaler::prepare(int sourceWidth, int sourceHeight, int sourceFormat, int width, int height,
                                   int format) {
    if (context_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && sourceFormat == sourceFormat_ &&
        width == width_ && height == height_ && format == format_)
        return context_;
    reset();
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    sourceFormat_ = sourceFormat;
    width_ = width;
    height_ = height;
    format_ = format;

    SwsContext* context = sws_alloc_context();
    if (!context) return nullptr;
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
        return nullptr;
    }
    context_ = context;
    threads_ = threads;
    return context_;
}

}  // namespace lumox
