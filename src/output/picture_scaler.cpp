/*
 * Converts pictures between sizes and pixel formats with one reusable swscale context. prepare()
 * has to succeed before scale(): it builds the context, picks the thread count and decides from
 * the destination's plane widths whether staging planes are needed. scale() then sends the picture
 * through run(), either straight into the caller's planes or into staging, from which the visible
 * bytes of each row are copied out. A non-null staging_ is what tells scale() to take the second
 * path, and a null context_ makes it fail.
 */
#include "output/picture_scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace lumox {
namespace {

// The staging arrays of the class have four entries too, so loops up to this bound stay inside
// them.
constexpr int kPlanes = 4;
// Each padded plane's rows start on this boundary, and this much follows the
// plane's last row.
constexpr int kStagingAlignment = 64;

// A conversion at the same size goes through swscale's unscaled converters,
// whose slice threads copy overlapping rows; it is a copy, threads gain little.
int threadsFor(bool threaded, int sourceWidth, int sourceHeight, int width, int height) {
    // The product is taken in 64 bits so that large sides cannot overflow. 1280 x 720 is exactly
    // the threshold and passes; 1280 x 719 stays on one thread.
    if (!threaded || std::int64_t(sourceWidth) * sourceHeight < PictureScaler::kThreadedSourcePixels) return 1;
    if (sourceWidth == width && sourceHeight == height) return 1;
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp raises to 1;
    // 8 processors give kMaxThreads.
    return std::clamp(int(processors), 1, PictureScaler::kMaxThreads);
}

// Freeing the frame also drops its buffer reference, which ends in keepMemory and leaves the
// planes alone.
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
    // swscale allocates buffers of its own for a destination frame without buf[0], and the picture
    // would then miss the caller's planes. The size of 1 is nominal; data and linesize describe
    // the real planes.
    frame->buf[0] = av_buffer_create(first, 1, keepMemory, nullptr, 0);
    if (!frame->buf[0]) return nullptr;
    for (int i = 0; i < kPlanes; ++i) {
        // AVFrame has no const planes, so the cast is needed for the source as well, which is only
        // read.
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

// Leaves the stored sizes and formats as they are: the null context alone makes the next prepare()
// build again. Works on a scaler that never had a context, since both free functions accept null.
void PictureScaler::reset() {
    sws_freeContext(context_);
    context_ = nullptr;
    threads_ = 1;
    av_freep(&staging_);
    for (int i = 0; i < kPlanes; ++i) {
        stagingPlanes_[i] = nullptr;
        stagingStrides_[i] = rowBytes_[i] = rows_[i] = 0;
    }
}

// Reads width_, height_ and format_, so prepare() stores them first. True with staging_ still null
// means that the destination can be written in place.
bool PictureScaler::prepareStaging() {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(format_));
    if (!descriptor) return false;
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(format_));
    bool overrun = false;
    for (int i = 0; i < planes; ++i) {
        const bool chroma = i == 1 || i == 2;
        // Chroma widths round up and can miss the block size where luma meets it: in 4:2:0, 1296
        // is a multiple of 16, but its chroma width 648 is not, so the picture is staged.
        const int planeWidth = chroma ? AV_CEIL_RSHIFT(width_, descriptor->log2_chroma_w) : width_;
        overrun = overrun || planeWidth % kRowPixelAlignment != 0;
    }
    if (!overrun) return true;

    const int paddedWidth = FFALIGN(width_, kRowPixelAlignment);
    // rowBytes_ holds the true row length to copy out, stagingStrides_ the padded one to scale
    // into. Planes the format lacks get 0 in both.
    if (av_image_fill_linesizes(rowBytes_, AVPixelFormat(format_), width_) < 0 ||
        av_image_fill_linesizes(stagingStrides_, AVPixelFormat(format_), paddedWidth) < 0)
        return false;
    std::size_t offsets[kPlanes] = {};
    std::size_t total = 0;
    for (int i = 0; i < planes; ++i) {
        const bool chroma = i == 1 || i == 2;
        rows_[i] = chroma ? AV_CEIL_RSHIFT(height_, descriptor->log2_chroma_h) : height_;
        // Chroma needs this second rounding: a 648-byte chroma row gets a stride of 704.
        stagingStrides_[i] = FFALIGN(stagingStrides_[i], kStagingAlignment);
        offsets[i] = total;
        // Strides and the gap are both multiples of 64, so the next plane's offset is one too.
        total += std::size_t(stagingStrides_[i]) * std::size_t(rows_[i]) + kStagingAlignment;
    }
    staging_ = static_cast<std::uint8_t*>(av_malloc(total));
    if (!staging_) return false;
    for (int i = 0; i < planes; ++i) stagingPlanes_[i] = staging_ + offsets[i];
    return true;
}

bool PictureScaler::prepare(int sourceWidth, int sourceHeight, int sourceFormat, int width, int height, int format) {
    if (context_ && sourceWidth == sourceWidth_ && sourceHeight == sourceHeight_ && sourceFormat == sourceFormat_ &&
        width == width_ && height == height_ && format == format_)
        return true;
    // Staging planes fit only the size they were made for, so they go together with the old
    // context.
    reset();
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    sourceFormat_ = sourceFormat;
    width_ = width;
    height_ = height;
    format_ = format;

    // The context is allocated and set up by options because the thread count must be known before
    // sws_init_context().
    SwsContext* context = sws_alloc_context();
    if (!context) return false;
    const int threads = threadsFor(threaded_, sourceWidth, sourceHeight, width, height);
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
    // Stored before the staging is prepared, so that reset() frees it if that fails.
    context_ = context;
    threads_ = threads;
    if (!prepareStaging()) {
        reset();
        return false;
    }
    return true;
}

bool PictureScaler::scale(const std::uint8_t* const sourcePlanes[], const int sourceStrides[],
                          std::uint8_t* const planes[], const int strides[]) {
    if (!context_) return false;
    if (!staging_) return run(sourcePlanes, sourceStrides, planes, strides);
    if (!run(sourcePlanes, sourceStrides, stagingPlanes_, stagingStrides_)) return false;
    // A row length of 0 marks the first plane the format does not have; planar 4:2:0 stops after
    // three.
    for (int i = 0; i < kPlanes && rowBytes_[i] > 0; ++i) {
        // Planes before the null one have been copied by then, so false can leave a partly written
        // destination.
        if (!planes[i]) return false;
        // Offsets are signed, so a caller's negative stride walks upwards through a bottom-up
        // picture. Only rowBytes_ bytes are copied, which leaves the padding behind.
        for (int row = 0; row < rows_[i]; ++row)
            std::memcpy(planes[i] + std::ptrdiff_t(row) * strides[i],
                        stagingPlanes_[i] + std::ptrdiff_t(row) * stagingStrides_[i], std::size_t(rowBytes_[i]));
    }
    return true;
}

bool PictureScaler::run(const std::uint8_t* const sourcePlanes[], const int sourceStrides[],
                        std::uint8_t* const planes[], const int strides[]) {
    if (threads_ > 1) {
        const FrameView source = viewOf(sourcePlanes, sourceStrides, sourceWidth_, sourceHeight_, sourceFormat_);
        const FrameView destination = viewOf(planes, strides, width_, height_, format_);
        // Without the views (no memory for them) the caller's thread does it.
        if (source && destination) return sws_scale_frame(context_, destination.get(), source.get()) >= 0;
    }
    // The two calls report success differently: sws_scale() returns the number of rows written, so
    // 0 is a failure here, while sws_scale_frame() fails only below 0.
    return sws_scale(context_, sourcePlanes, sourceStrides, 0, sourceHeight_, planes, strides) > 0;
}

}  // namespace lumox
