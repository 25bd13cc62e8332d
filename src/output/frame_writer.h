#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "media/frame_sink.h"
#include "output/picture_scaler.h"

struct AVFrame;

namespace lumox {

class DecodedFramePair;
class PreviewFrame;
class VideoSizeSink;
class VideoOutput;

// The frame sink behind an instance's FrameSink: takes ready pictures from the
// decoded-frame pair, fits and converts them into a free frame slot of the
// output, feeds the preview when the instance is active and reports the size.
class FrameWriter : public FrameSink {
public:
    // Sends a message to the phone over the current link; false when there is
    // no link or the send failed.
    using SendToPhone = std::function<bool(const void* bytes, std::size_t length)>;

    // `preview` is the hand-off to the preview renderer, owned by whoever made
    // the writer's owner and outliving the writer; null feeds no preview.
    FrameWriter(VideoOutput& output, DecodedFramePair& pair, VideoSizeSink& sizeSink,
                const std::atomic<bool>& active, PreviewFrame* preview, SendToPhone send = {});
    ~FrameWriter() override;
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    void setSendToPhone(SendToPhone send) { send_ = std::move(send); }

    // Sends the FrameTiming report of the previous output and notes the
    // packet's arrival.
    void OnFrameTiming(float packetStamp) override;
    void OnFrameDecoded(bool clearOnly, float packetStamp) override;

    // Timing of the last output (seconds).
    double startDelay() const { return startDelay_; }
    float outputDuration() const { return outputDuration_; }

private:
    void feedPreview(const AVFrame& frame);

    VideoOutput& output_;
    DecodedFramePair& pair_;
    VideoSizeSink& sizeSink_;
    const std::atomic<bool>& active_;
    PreviewFrame* const preview_;
    SendToPhone send_;

    double arrival_ = 0.0;
    double startDelay_ = 0.0;
    float outputDuration_ = 0.0f;

    std::int32_t sourceFormat_ = -1;
    std::int32_t sourceWidth_ = 0;
    std::int32_t sourceHeight_ = 0;
    const std::uint8_t* sourcePlanes_[4] = {};
    int sourceStrides_[4] = {};

    // Large pictures are scaled on a few slice threads; rows swscale would
    // write past go through the scaler's padded planes (picture_scaler.h).
    PictureScaler outputScaler_;
};

}  // namespace lumox
