/*
 * Passes decoded pictures between a decoding and a writing thread through two reusable frames,
 * without copying them. The producer acquires a slot, decodes with the mutex released, then marks
 * it ready or releases it; the consumer takes a ready slot and gives it back through a move-only
 * handle. A per-slot take number ties a give-back to its own hold, because the producer may
 * reclaim a slot still held.
 */
#include "media/decoded_frame_pair.h"

#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

#include "diagnostics/failure_record.h"
#include "platform/clock.h"

namespace lumox {

ReadyFrame::ReadyFrame(ReadyFrame&& other) noexcept
    : pair_(std::exchange(other.pair_, nullptr)),
      slot_(other.slot_),
      take_(other.take_),
      frame_(std::exchange(other.frame_, nullptr)),
      stamp_(other.stamp_) {}

ReadyFrame& ReadyFrame::operator=(ReadyFrame&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first, since overwriting pair_ would leave it taken.
        giveBack();
        pair_ = std::exchange(other.pair_, nullptr);
        slot_ = other.slot_;
        take_ = other.take_;
        frame_ = std::exchange(other.frame_, nullptr);
        stamp_ = other.stamp_;
    }
    return *this;
}

ReadyFrame::~ReadyFrame() { giveBack(); }

void ReadyFrame::giveBack() {
    if (!pair_) return;
    // pair_ is cleared before the call, so a second giveBack(), such as the destructor's after an
    // explicit one, stops at the check above.
    std::exchange(pair_, nullptr)->giveBack(slot_, take_);
    frame_ = nullptr;
}

DecodedFramePair::DecodedFramePair() {
    for (Slot& slot : slots_) {
        slot.frame = av_frame_alloc();
        if (!slot.frame) RecordFailure(failure::kDecodedFrameAllocation);
    }
}

DecodedFramePair::~DecodedFramePair() {
    for (Slot& slot : slots_) av_frame_free(&slot.frame);
}

void DecodedFramePair::reset() {
    MutexLock lock(mutex_);
    // The take counts run on, so a handle from before the reset cannot match a later take.
    for (Slot& slot : slots_) {
        slot.state = SlotState::kFree;
        slot.stamp = 0.0f;
    }
}

AVFrame* DecodedFramePair::AcquireForDecode() {
    // The lock is dropped for each sleep; otherwise the writer could not give a slot back during
    // the wait.
    for (int wait = 0; wait < kAcquireWaits; ++wait) {
        {
            MutexLock lock(mutex_);
            if (slots_[0].state == SlotState::kFree || slots_[1].state == SlotState::kFree) break;
        }
        platform::sleepMilliseconds(1);
    }
    MutexLock lock(mutex_);
    Slot* chosen;
    if (slots_[0].state == SlotState::kFree)
        chosen = &slots_[0];
    else if (slots_[1].state == SlotState::kFree)
        chosen = &slots_[1];
    else
        chosen = slots_[1].stamp <= slots_[0].stamp ? &slots_[1] : &slots_[0];
    chosen->state = SlotState::kDecoding;
    return chosen->frame;
}

void DecodedFramePair::markReady(const AVFrame* frame, float stamp) {
    MutexLock lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.frame && slot.frame == frame) {
            slot.state = SlotState::kReady;
            slot.stamp = stamp;
        }
    }
}

void DecodedFramePair::release(const AVFrame* frame) {
    MutexLock lock(mutex_);
    for (Slot& slot : slots_)
        if (slot.frame && slot.frame == frame) slot.state = SlotState::kFree;
}

void DecodedFramePair::releasePictures() {
    MutexLock lock(mutex_);
    for (Slot& slot : slots_) {
        // Dropping these pictures would pull the buffers from under the thread using them.
        if (slot.state == SlotState::kDecoding || slot.state == SlotState::kTaken) continue;
        slot.state = SlotState::kFree;
        if (slot.frame) av_frame_unref(slot.frame);
    }
}

ReadyFrame DecodedFramePair::takeReady() {
    MutexLock lock(mutex_);
    const bool ready0 = slots_[0].state == SlotState::kReady;
    const bool ready1 = slots_[1].state == SlotState::kReady;
    std::size_t which;
    if (ready0 && ready1)
        which = slots_[1].stamp <= slots_[0].stamp ? 1 : 0;
    else if (ready0)
        which = 0;
    else if (ready1)
        which = 1;
    else
        return {};
    Slot& slot = slots_[which];
    slot.state = SlotState::kTaken;
    ++slot.take;
    return ReadyFrame(*this, which, slot.take, slot.frame, slot.stamp);
}

void DecodedFramePair::giveBack(std::size_t which, std::uint32_t take) {
    MutexLock lock(mutex_);
    Slot& slot = slots_[which];
    // If take 5 was reclaimed and the slot is now taken as take 6, giving back 5 changes nothing.
    if (slot.state == SlotState::kTaken && slot.take == take) slot.state = SlotState::kFree;
}

}  // namespace lumox
