#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumox {

class DecodedFramePair;
class FrameSink;

// One phone connection's video decoder: a packet ring filled by the link's
// receive thread and a decoder thread that decodes into the decoded-frame pair
// and reports through the FrameSink.
class VideoDecoder {
public:
    // An HEVC decoder with hardware acceleration when `hevc`, an H.264
    // software decoder otherwise; null when it cannot be made.
    static std::unique_ptr<VideoDecoder> Create(DecodedFramePair& pair, FrameSink& sink, bool hevc);

    // Stops and joins the decoder thread, then releases everything.
    ~VideoDecoder();

    // True when the decoder decodes H.264 (false for HEVC).
    bool isH264() const;

    // Queues one VideoPacket's payload with its timestamp.
    void Enqueue(float timestamp, const std::uint8_t* data, std::size_t length);

    class Impl;

private:
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox
