#include "media/decoded_frame_pair.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "diagnostics/failure_record.h"
#include "platform/clock.h"

namespace lumox {

DecodedFramePair::DecodedFramePair() {
    for (Slot& slot : slots) {
        slot.frame = av_frame_alloc();
        if (!slot.frame) RecordFailure(failure::kDecodedFrameAllocation);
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

AVFrame* DecodedFramePair::AcquireForDecode() {
    for (int wait = 0; wait < kAcquireWaits; ++wait) {
        {
            std::lock_guard lock(mutex);
            if (slots[0].state == kFree || slots[1].state == kFree) break;
        }
        platform::sleepMilliseconds(1);
    }
    std::lock_guard lock(mutex);
    Slot* chosen;
    if (slots[0].state == kFree)
        chosen = &slots[0];
    else if (slots[1].state == kFree)
        chosen = &slots[1];
    else
        chosen = slots[1].stamp <= slots[0].stamp ? &slots[1] : &slots[0];
    chosen->state = kInUse;
    return chosen->frame;
}

void DecodedFramePair::markReady(const AVFrame* frame, float stamp) {
    std::lock_guard lock(mutex);
    for (Slot& slot : slots) {
        if (slot.frame && slot.frame == frame) {
            slot.state = kReady;
            slot.stamp = stamp;
        }
    }
}

void DecodedFramePair::release(const AVFrame* frame) {
    std::lock_guard lock(mutex);
    for (Slot& slot : slots)
        if (slot.frame && slot.frame == frame) slot.state = kFree;
}

void DecodedFramePair::releasePictures() {
    std::lock_guard lock(mutex);
    for (Slot& slot : slots) {
        if (slot.state == kInUse) continue;
        slot.state = kFree;
        if (slot.frame) av_frame_unref(slot.frame);
    }
}

}  // namespace lumox
