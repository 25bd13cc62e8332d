#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/decoded_frame_pair.h"

namespace lumox {

// A slot state by name in test failure messages.
inline void PrintTo(SlotState state, std::ostream* out) {
    switch (state) {
    case SlotState::kFree: *out << "free"; return;
    case SlotState::kDecoding: *out << "decoding"; return;
    case SlotState::kReady: *out << "ready"; return;
    case SlotState::kTaken: *out << "taken"; return;
    }
    *out << "state " << int(state);
}

// Reads and sets a DecodedFramePair's slots directly, for tests that put the
// pair into a given state or check the state an operation left.
struct DecodedFramePairProbe {
    static SlotState state(DecodedFramePair& pair, std::size_t which) {
        std::lock_guard lock(pair.mutex_);
        return pair.slots_[which].state;
    }
    static float stamp(DecodedFramePair& pair, std::size_t which) {
        std::lock_guard lock(pair.mutex_);
        return pair.slots_[which].stamp;
    }
    static void set(DecodedFramePair& pair, std::size_t which, SlotState state, float stamp) {
        std::lock_guard lock(pair.mutex_);
        pair.slots_[which].state = state;
        pair.slots_[which].stamp = stamp;
    }
    // The slot's own frame, for setting it up before anyone else uses the pair.
    static AVFrame*& frame(DecodedFramePair& pair, std::size_t which) { return pair.slots_[which].frame; }
    // Puts a reference to `picture` into the slot's frame and marks it ready
    // with `stamp`, as the decoder does after decoding into it.
    static void putReady(DecodedFramePair& pair, std::size_t which, const AVFrame* picture, float stamp) {
        std::lock_guard lock(pair.mutex_);
        AVFrame* frame = pair.slots_[which].frame;
        av_frame_unref(frame);
        av_frame_ref(frame, picture);
        pair.slots_[which].state = SlotState::kReady;
        pair.slots_[which].stamp = stamp;
    }
    // Whether the slot's picture is shared with someone else (not writable).
    static bool shared(DecodedFramePair& pair, std::size_t which) {
        std::lock_guard lock(pair.mutex_);
        return !av_frame_is_writable(pair.slots_[which].frame);
    }
};

}  // namespace lumox
