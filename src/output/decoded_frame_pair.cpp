/*
 * Owns one AVFrame per slot from construction to destruction; reset marks the slots free under the
 * mutex and keeps their frames allocated.
 */
#include "output/decoded_frame_pair.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/failure_record.h"

namespace lumox {

DecodedFramePair::DecodedFramePair() {
    for (Slot& slot : slots) {
        slot.frame = av_frame_alloc();
        // The slot then keeps a null frame, which av_frame_free accepts in the destructor.
        if (!slot.frame) RecordFailure("ob", 16);
    }
}

DecodedFramePair::~DecodedFramePair() {
    for (Slot& slot : slots) av_frame_free(&slot.frame);
}

void DecodedFramePair::reset() {
    std::lock_guard lock(mutex);
    for (Slot& slot : slots) {
        slot.state = kFree;
        slot.stamp = 0.0f;
    }
}

AVFrame* DecodedFramePair::AcquireForDecode() { return nullptr; }

}  // namespace lumox
