#pragma once

// libavcodec encoder of the test pattern: libx264 or libx265, low latency, no
// B-frames, a keyframe every keyframe interval with its parameter sets in-band
// so a decoder can start at any keyframe. One access unit per encoded frame.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "options.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumox::phone {

class VideoEncoder {
public:
    static std::unique_ptr<VideoEncoder> create(VideoCodec codec, int width, int height, double fps,
                                                double keyframeInterval, std::string& error);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Draws and encodes frame `frameNumber`; appends the access units produced.
    bool encode(std::int64_t frameNumber, bool forceKeyframe, std::vector<Bytes>& accessUnits);

private:
    VideoEncoder() = default;

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace lumox::phone
