#include "output/frame_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/process_clock.h"
#include "connection/messages.h"
#include "diagnostics/failure_record.h"
#include "output/video_size_sink.h"
#include "media/decoded_frame_pair.h"
#include "output/output_format.h"
#include "output/preview_frame.h"
#include "output/video_output.h"

namespace lumox {
namespace {

AVPixelFormat scalerFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::kRgb24: return AV_PIX_FMT_BGR24;
    case PixelFormat::kYuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
    case PixelFormat::kArgb32: return AV_PIX_FMT_ARGB;
    default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace

FrameWriter::FrameWriter(VideoOutput& output, DecodedFramePair& pair, VideoSizeSink& sizeSink,
                         const std::atomic<bool>& active, PreviewFrame* preview, SendToPhone send)
    : output_(output),
      pair_(pair),
      sizeSink_(sizeSink),
      active_(active),
      preview_(preview),
      send_(std::move(send)) {}

FrameWriter::~FrameWriter() {
    sws_freeContext(outputScaler_);
    sws_freeContext(previewScaler_);
}

void FrameWriter::OnFrameTiming(float packetStamp) {
    if (send_) {
        const auto message = msg::frameTiming(packetStamp, float(startDelay_), outputDuration_);
        send_(message.data(), message.size());
    }
    arrival_ = ProcessClock::now();
}

void FrameWriter::OnFrameDecoded(bool clearOnly, float) {
    if (clearOnly) {
        output_.clearFrames();
        return;
    }
    DecodedFramePair::Slot* picked = nullptr;
    float stamp = 0.0f;
    {
        std::lock_guard lock(pair_.mutex);
        DecodedFramePair::Slot& slot0 = pair_.slots[0];
        DecodedFramePair::Slot& slot1 = pair_.slots[1];
        const bool waiting0 = slot0.state == DecodedFramePair::kReady;
        const bool waiting1 = slot1.state == DecodedFramePair::kReady;
        if (waiting0 && waiting1)
            picked = slot1.stamp <= slot0.stamp ? &slot1 : &slot0;
        else if (waiting0)
            picked = &slot0;
        else if (waiting1)
            picked = &slot1;
        if (!picked) return;
        picked->state = DecodedFramePair::kInUse;
        stamp = picked->stamp;
    }
    auto release = [&] {
        std::lock_guard lock(pair_.mutex);
        picked->state = DecodedFramePair::kFree;
    };
    startDelay_ = ProcessClock::now() - arrival_;

    const AVFrame* frame = picked->frame;
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0) {
        release();
        return;
    }
    sourceFormat_ = frame->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame->format;
    sourceWidth_ = frame->width;
    sourceHeight_ = frame->height;
    for (int i = 0; i < 4; ++i) {
        sourcePlanes_[i] = frame->data[i];
        sourceStrides_[i] = frame->linesize[i];
    }

    const OutputFormat output = output_.formatSnapshot();
    if (output.height == 0) {
        release();
        return;
    }
    const AVPixelFormat destinationFormat = scalerFormat(output.format);
    if (destinationFormat == AV_PIX_FMT_NONE) {
        RecordFailure("qc", 812);
        release();
        return;
    }
    // The snapshot is read without the mutex; a size that cannot be written
    // into a slot is never used.
    if (!formatFitsSlot(output.width, output.height, output.format)) {
        release();
        return;
    }

    // The link stays in place until the frame is published.
    if (const auto link = output_.holdLink(); const vdev::SlotRef destination = output_.chooseFrameSlot(606)) {
        // A slot being replaced is taken back from the driver while it is
        // rewritten, so it is never read half-done.
        if (destination.ready()) destination.setReady(false);
        const FittedRect fitted = fitPicture(sourceWidth_, sourceHeight_, output);
        const SlotPlanes planes = slotPlanes(destination.data(), output, fitted);
        if (fitted.width > 0 && fitted.height > 0) {
            outputScaler_ = sws_getCachedContext(outputScaler_, sourceWidth_, sourceHeight_,
                                                 AVPixelFormat(sourceFormat_), fitted.width, fitted.height,
                                                 destinationFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            if (outputScaler_)
                sws_scale(outputScaler_, sourcePlanes_, sourceStrides_, 0, sourceHeight_, planes.planes,
                          planes.strides);
        }
        output_.publishFrame(destination, planes.byteCount, stamp);
    }

    if (preview_ && active_.load()) feedPreview(sourceFormat_);
    sizeSink_.ReportVideoSize(sourceWidth_, sourceHeight_);
    release();
    outputDuration_ = float(ProcessClock::now() - arrival_ - startDelay_);
}

void FrameWriter::feedPreview(int sourceFormat) {
    PreviewFrame& preview = *preview_;
    if (preview.pending.load(std::memory_order_acquire)) return;
    std::int32_t width = sourceWidth_;
    std::int32_t height = sourceHeight_;
    if (width == 3840) {
        width = 1920;
        height = sourceHeight_ / 2;
    }
    if (width <= 0 || height <= 0 || std::int64_t(width) * height * 4 > std::int64_t(PreviewFrame::kBufferSize))
        return;
    previewScaler_ =
        sws_getCachedContext(previewScaler_, sourceWidth_, sourceHeight_, AVPixelFormat(sourceFormat), width, height,
                             AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!previewScaler_) return;
    std::uint8_t* planes[4] = {preview.pixels, nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(previewScaler_, sourcePlanes_, sourceStrides_, 0, sourceHeight_, planes, strides);
    preview.width = width;
    preview.height = height;
    preview.pending.store(true, std::memory_order_release);
}

}  // namespace lumox
