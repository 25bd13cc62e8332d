#pragma once

#include <array>
#include <cstdint>
#include <mutex>

struct AVFrame;

namespace lumox {

// The two decoded-picture slots shared by the video decoder (fills a slot and
// marks it ready) and the frame writer (takes a ready slot, writes it out and
// frees it). The mutex guards every slot's state and stamp.
class DecodedFramePair {
public:
    static constexpr std::int32_t kFree = 0;
    static constexpr std::int32_t kInUse = 1;
    static constexpr std::int32_t kReady = 2;

    // How long AcquireForDecode waits for a free slot: this many 1 ms sleeps.
    static constexpr int kAcquireWaits = 100;

    struct Slot {
        std::int32_t state = kFree;
        float stamp = 0.0f;
        AVFrame* frame = nullptr;  // owned; null when its allocation failed
    };

    // Allocates both frames; a failed allocation is recorded ("ob" 16).
    DecodedFramePair();
    ~DecodedFramePair();
    DecodedFramePair(const DecodedFramePair&) = delete;
    DecodedFramePair& operator=(const DecodedFramePair&) = delete;

    // Sets both slots to state 0 and stamp 0 (before a new decoder is made, and
    // after a decode attempt that gave no picture).
    void reset();

    // The decoder's choice of the frame to decode into, marked in use. Waits up
    // to ~100 ms for a free slot; with none, takes the slot with the older
    // stamp (slot 1 on a tie). Null only when the chosen slot has no frame.
    AVFrame* AcquireForDecode();

    // The slot holding `frame` becomes ready with `stamp`.
    void markReady(const AVFrame* frame, float stamp);
    // The slot holding `frame` becomes free again (its stamp is kept).
    void release(const AVFrame* frame);

    // Lets go of the pictures of the slots nobody uses (they become free):
    // the decoder's pools can then give their memory back. A slot in use
    // keeps its picture.
    void releasePictures();

    std::mutex mutex;
    std::array<Slot, 2> slots;
};

}  // namespace lumox
