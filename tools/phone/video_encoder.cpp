/*
 * Turns frame numbers into compressed H.264 or HEVC access units. create configures and opens the
 * codec and allocates one picture buffer; encode then redraws that buffer, submits it and collects
 * whatever packets are ready. The codec context, frame and packet live as long as the object and
 * are reused for each picture.
 */
#include "video_encoder.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "test_pattern.h"

namespace lumox::phone {

namespace {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::create(VideoCodec codec, int width, int height, double fps,
                                                   double keyframeInterval, std::string& error) {
    av_log_set_level(AV_LOG_ERROR);
    const char* name = codec == VideoCodec::kHevc ? "libx265" : "libx264";
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder) {
        error = std::string("encoder not available: ") + name;
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> self(new VideoEncoder);
    self->context_ = avcodec_alloc_context3(encoder);
    self->frame_ = av_frame_alloc();
    self->packet_ = av_packet_alloc();
    // On this and later failures the destructor of self releases whatever was allocated; the libav
    // free functions accept null pointers.
    if (!self->context_ || !self->frame_ || !self->packet_) {
        error = "out of memory";
        return nullptr;
    }
    AVCodecContext* c = self->context_;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The time base is the inverse of the frame rate, so one pts tick is one frame and encode can
    // use the frame number as pts: 25 fps gives 25/1 and 1/25.
    c->framerate = av_d2q(fps, 100000);
    c->time_base = av_inv_q(c->framerate);
    // 30 fps with a 2 second interval gives 60 frames; an interval of 0 is raised to 1, which
    // makes every frame a keyframe.
    c->gop_size = std::max(1, int(std::lround(fps * keyframeInterval)));
    c->max_b_frames = 0;
    c->thread_count = 2;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    if (codec == VideoCodec::kHevc)
        av_opt_set(c->priv_data, "x265-params", "repeat-headers=1:open-gop=0:log-level=error", 0);
    else
        av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
    int rc = avcodec_open2(c, encoder, nullptr);
    if (rc < 0) {
        error = std::string(name) + " open failed: " + averror(rc);
        return nullptr;
    }
    // av_frame_get_buffer sizes the planes from format, width and height, so these must be set
    // first.
    self->frame_->format = c->pix_fmt;
    self->frame_->width = width;
    self->frame_->height = height;
    rc = av_frame_get_buffer(self->frame_, 0);
    if (rc < 0) {
        error = "frame buffer: " + averror(rc);
        return nullptr;
    }
    return self;
}

VideoEncoder::~VideoEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool VideoEncoder::encode(std::int64_t frameNumber, bool forceKeyframe, std::vector<Bytes>& accessUnits) {
    // The codec may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is redrawn.
    if (av_frame_make_writable(frame_) < 0) return false;
    drawTestPattern(Planes{frame_->data[0], frame_->data[1], frame_->data[2], frame_->linesize[0],
                           frame_->linesize[1], frame_->linesize[2], frame_->width, frame_->height},
                    frameNumber);
    frame_->pts = frameNumber;
    // The frame is reused, so the type is set each time; otherwise one forced keyframe would force
    // all later ones.
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    for (;;) {
        int rc = avcodec_receive_packet(context_, packet_);
        // EAGAIN means the codec wants another picture, which is the normal end of the loop and
        // not a failure.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        accessUnits.emplace_back(packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
}

}  // namespace lumox::phone
