#pragma once

#include <cstdint>

#include "common/mutex.h"
#include "output/device_contract.h"
#include "output/output_format.h"
#include "platform/zeroed_pages.h"

namespace lumox {

// The two in-process FrameSlots of a VideoOutput (device-call mode frames and
// the placeholder's scratch) and who uses each. A slot has one user at a
// time: the frame writer filling it, the output thread sending it or drawing
// the placeholder in it. `ready` still passes a frame from the writer to the
// sender; the use marks and the pending clears are under one lock of their
// own, so a clear never writes a slot that is being filled, sent or drawn in:
// it waits for the slot's release instead.
class InProcessSlots {
public:
    // Maps both slots (zeroed by the system, so untouched pages cost no
    // memory) without throwing; valid() says whether they could be had.
    InProcessSlots();
    ~InProcessSlots();
    InProcessSlots(const InProcessSlots&) = delete;
    InProcessSlots& operator=(const InProcessSlots&) = delete;

    bool valid() const { return memory_.data() != nullptr; }
    vdev::SlotRef slot(int which) const;

    // The frame writer's side: a slot whose `ready` is 0 and that nobody
    // uses (slot 0 first), now being filled; empty when there is none.
    vdev::SlotRef claimFree();
    // Ends the filling: publishes the frame (byte count, stamp, then `ready`),
    // or clears the slot instead when a clear came meanwhile. True when
    // published.
    bool publish(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp);
    // Ends the filling without publishing: the slot is free again (cleared if
    // a clear came meanwhile), its `ready` untouched.
    void abandon(const vdev::SlotRef& slot);

    // The output thread's side: the waiting frame (the smaller stamp first,
    // slot 0 on a tie), now being sent; empty when none waits.
    vdev::SlotRef claimReady();
    // Ends the sending: the slot is free (`ready` 0), and cleared if a clear
    // came meanwhile.
    void finishSend(const vdev::SlotRef& slot);

    // Both slots as the placeholder's scratch; false (nothing claimed) when
    // either is in use. Frames still waiting in them are dropped.
    bool claimScratch();
    void releaseScratch();
    // Gives the pages of both slots back to the system when neither is in
    // use (in section mode they are only the placeholder's scratch, unused
    // while a phone streams); false (nothing done) otherwise. Frames waiting
    // in them are dropped.
    bool discardScratch();

    // Empties both slots for `format` (black for YUY2, zeros otherwise, over
    // the bytes a frame of its size reaches): at once where free, on release
    // where in use.
    void clear(const OutputFormat& format);

private:
    enum class Use { kNone, kFilling, kSending, kScratch };

    int indexOf(const vdev::SlotRef& slot) const;
    // Releases slot `which` and runs a clear that waited for it.
    void release(int which) REQUIRES(mutex_);

    platform::ZeroedPages memory_;
    Mutex mutex_;
    Use use_[2] GUARDED_BY(mutex_) = {Use::kNone, Use::kNone};
    bool clearPending_[2] GUARDED_BY(mutex_) = {false, false};
    OutputFormat pendingFormat_ GUARDED_BY(mutex_);
};

}  // namespace lumox
