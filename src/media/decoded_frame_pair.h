#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/mutex.h"
#include "common/thread_annotations.h"

struct AVFrame;

namespace lumox {

class DecodedFramePair;

// Where one slot of the pair is in its round.
enum class SlotState : std::uint8_t {
    kFree,      // nobody holds it; the decoder may decode into it
    kDecoding,  // the decoder is decoding into its frame
    kReady,     // holds a decoded picture waiting for the frame writer
    kTaken,     // the frame writer holds it (a ReadyFrame) while it writes or copies it
};

// The frame writer's hold on one ready slot: while it lives, the slot is
// taken and its frame is not decoded into again (unless the decoder, finding
// no free slot in time, takes it back; see the invariants below). Move-only;
// destroying it, or giveBack(), gives the slot back. It must not outlive the
// pair.
class ReadyFrame {
public:
    ReadyFrame() = default;
    ReadyFrame(ReadyFrame&& other) noexcept;
    ReadyFrame& operator=(ReadyFrame&& other) noexcept;
    ReadyFrame(const ReadyFrame&) = delete;
    ReadyFrame& operator=(const ReadyFrame&) = delete;
    ~ReadyFrame();

    // Whether a slot is held.
    explicit operator bool() const { return pair_ != nullptr; }
    // The slot's picture; null when its frame could not be allocated.
    const AVFrame* frame() const { return frame_; }
    // The stamp the decoder gave the picture.
    float stamp() const { return stamp_; }
    // The slot becomes free, unless it was meanwhile cleared or reused
    // (then it is left as it is). Holds nothing afterwards.
    void giveBack();

private:
    friend class DecodedFramePair;
    ReadyFrame(DecodedFramePair& pair, std::size_t slot, std::uint32_t take, const AVFrame* frame, float stamp)
        : pair_(&pair), slot_(slot), take_(take), frame_(frame), stamp_(stamp) {}

    DecodedFramePair* pair_ = nullptr;
    std::size_t slot_ = 0;
    std::uint32_t take_ = 0;
    const AVFrame* frame_ = nullptr;
    float stamp_ = 0.0f;
};

// The two decoded-picture slots shared by the video decoder (the producer:
// AcquireForDecode, markReady, release, reset, releasePictures, all on the
// decoder's thread or before it starts) and the frame writer (the consumer:
// takeReady, and the ReadyFrame it returns).
//
// Invariants, all kept under the pair's own mutex:
// - A slot goes Free -> Decoding -> Ready -> Taken -> Free. release() and
//   reset() make a slot free from any state; releasePictures() frees every
//   slot that is neither being decoded into nor taken, and drops its picture.
// - The decoder decodes into a free slot, slot 0 before slot 1. With none
//   free after ~100 ms it takes the slot with the older stamp (slot 1 on a
//   tie) whatever its state, even one the writer holds: a writer that stalls
//   cannot stop the decoder.
// - The writer takes the ready slot with the older stamp (slot 1 on a tie);
//   with one slot taken it can take the other if that is ready. A slot is
//   taken at most once at a time.
// - Giving back frees the slot only if it is still the same take: a slot
//   cleared by reset(), or taken back and refilled by the decoder while the
//   writer held it, keeps its new state.
// - The frames belong to the pair and live as long as it; a slot's frame is
//   null only when its allocation failed, and such a slot never yields a
//   picture.
class DecodedFramePair {
public:
    // How long AcquireForDecode waits for a free slot: this many 1 ms sleeps.
    static constexpr int kAcquireWaits = 100;
    static constexpr std::size_t kSlots = 2;

    // Allocates both frames; a failed allocation is recorded ("ob" 16).
    DecodedFramePair();
    ~DecodedFramePair();
    DecodedFramePair(const DecodedFramePair&) = delete;
    DecodedFramePair& operator=(const DecodedFramePair&) = delete;

    // Sets both slots free with stamp 0 (before a new decoder is made, and
    // after a decode attempt that gave no picture).
    void reset();

    // The decoder's choice of the frame to decode into, marked decoding (see
    // the invariants for the choice). Null only when the chosen slot has no
    // frame.
    AVFrame* AcquireForDecode();

    // The slot holding `frame` becomes ready with `stamp`.
    void markReady(const AVFrame* frame, float stamp);
    // The slot holding `frame` becomes free again (its stamp is kept).
    void release(const AVFrame* frame);

    // Lets go of the pictures of the slots nobody uses (they become free):
    // the decoder's pools can then give their memory back. A slot being
    // decoded into or taken keeps its picture.
    void releasePictures();

    // The frame writer's take of the next ready picture; empty when no slot
    // is ready.
    ReadyFrame takeReady();

private:
    friend class ReadyFrame;
    friend struct DecodedFramePairProbe;  // tests only: sets and reads slots directly

    struct Slot {
        SlotState state = SlotState::kFree;
        float stamp = 0.0f;
        std::uint32_t take = 0;    // counts the writer's takes, so a stale give-back is seen
        AVFrame* frame = nullptr;  // owned; null when its allocation failed
    };

    void giveBack(std::size_t slot, std::uint32_t take);

    Mutex mutex_;
    std::array<Slot, kSlots> slots_ GUARDED_BY(mutex_);
};

}  // namespace lumox
