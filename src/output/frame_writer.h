#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"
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
//
// OnFrameDecoded picks the picture on the decoder's thread. While more
// packets wait behind it (a burst), it takes a reference to the picture,
// gives the slot back and hands the reference to the writer's own thread,
// which converts and publishes it while the decoder works on the next packet.
// One picture waits at most: a second one waits for the thread to take the
// first, so the decoder is held back as it was when it wrote itself, and no
// picture is dropped. When no packet waits (a live stream, one picture every
// frame period) the decoder's thread has nothing to overlap, and writes the
// picture itself after the thread's last one: the hand-over would only add
// the two wake-ups. So it does too without the thread (it could not be
// started) or without memory for the reference.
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

    // Sends the FrameTiming report of the last picture written (its start
    // delay and duration) and notes the packet's arrival.
    void OnFrameTiming(float packetStamp) override;
    void OnPacketsWaiting(bool waiting) override { packetsWaiting_ = waiting; }
    void OnFrameDecoded(bool clearOnly, float packetStamp) override;

    // Waits until every picture handed on has been written.
    void drain();

private:
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    using FrameRef = std::unique_ptr<AVFrame, FrameFree>;
    struct Job {
        FrameRef picture;
        float stamp = 0.0f;
        double arrival = 0.0;
    };

    void writerLoop() noexcept;
    void hand(Job job);
    // Converts and publishes one picture; on the writer's thread, or on the
    // decoder's when there is none.
    void write(const AVFrame& frame, float stamp, double arrival);

    VideoOutput& output_;
    DecodedFramePair& pair_;
    VideoSizeSink& sizeSink_;
    const std::atomic<bool>& active_;
    PreviewFrame* const preview_;
    SendToPhone send_;

    double arrival_ = 0.0;  // the decoder's thread only
    // The start delay and duration of the last picture written, stored
    // together once it is written, so a FrameTiming never pairs one
    // picture's delay with another's duration.
    struct Timing {
        float startDelay = 0.0f;
        float duration = 0.0f;
    };
    Mutex timingMutex_;
    Timing timing_ GUARDED_BY(timingMutex_);
    bool packetsWaiting_ = true;  // the decoder's thread only; hands on unless told otherwise

    // Large pictures are scaled on a few slice threads; rows swscale would
    // write past go through the scaler's padded planes (picture_scaler.h).
    PictureScaler outputScaler_;

    // The hand-over to the writer's thread: mutex_ guards pending_, busy_
    // and stopping_.
    Mutex mutex_;
    std::condition_variable changed_;
    Job pending_ GUARDED_BY(mutex_);
    bool busy_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: started when everything above is made
};

}  // namespace lumox
