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
    static constexpr std::uint32_t kRingCapacity = 7'000'000;
    // Packets that may wait in the entry queue at once; bounds the queue even
    // for empty packets, which take no ring space.
    static constexpr std::uint32_t kMaxQueuedPackets = 8192;
    static constexpr int kCodecH264 = 27;   // AV_CODEC_ID_H264
    static constexpr int kCodecHevc = 173;  // AV_CODEC_ID_HEVC

    struct Options {
        bool hevc = false;
        // Decode through the platform's hardware device (HEVC only in the engine).
        bool hardware = false;
        std::uint32_t ringCapacity = kRingCapacity;
    };

    // An HEVC decoder with hardware acceleration when `hevc`, an H.264
    // software decoder otherwise; null when it cannot be made.
    static std::unique_ptr<VideoDecoder> Create(DecodedFramePair& pair, FrameSink& sink, bool hevc);
    // The same with every choice spelled out (tests decode HEVC in software).
    static std::unique_ptr<VideoDecoder> Create(DecodedFramePair& pair, FrameSink& sink, const Options& options);

    // Stops and joins the decoder thread, then releases everything.
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // True when the decoder decodes H.264 (false for HEVC).
    bool isH264() const;
    // The FFmpeg codec id: kCodecH264 or kCodecHevc.
    int codecId() const;

    // Queues one VideoPacket's payload with its timestamp; a packet that does
    // not fit the ring's free space is dropped and recorded.
    void Enqueue(float timestamp, const std::uint8_t* data, std::size_t length);

    // The link that fed the decoder has ended: drops the queued packets and
    // gives the packet ring's pages back at once; the decoder's thread then,
    // after the packet in hand, closes the codec (its picture pools go once
    // the last picture taken from them is let go, the decoded-frame pair's
    // included) and gives the packet buffer's pages back. Does not wait. The
    // thread stays; a packet queued afterwards opens the codec again.
    void ReleaseMemory();

    class Impl;

private:
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox
