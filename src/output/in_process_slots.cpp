/*
 * Hands frames from a filler to a sender through two fixed slots of one mapping, and lends both as
 * drawing scratch. A claim marks a slot under the lock; the caller then works on its bytes
 * unlocked and passes the reference to the matching ending call. An unmarked slot is free when not
 * ready and holds a waiting frame when ready. A clear that meets a marked slot stays pending until
 * the mark comes off.
 */
#include "output/in_process_slots.h"

#include "output/output_format.h"
#include "output/slot_clearing.h"

namespace lumox {

InProcessSlots::InProcessSlots() : memory_(2 * vdev::kSlotSize) {}

InProcessSlots::~InProcessSlots() = default;

vdev::SlotRef InProcessSlots::slot(int which) const {
    if (!memory_.data()) return vdev::SlotRef();
    return vdev::SlotRef(memory_.data() + (which ? vdev::kSlotSize : 0));
}

// Matches by start address; a reference to anything else gives -1, which the ending calls ignore.
int InProcessSlots::indexOf(const vdev::SlotRef& candidate) const {
    for (int which = 0; which < 2; ++which)
        if (candidate && candidate.data() == slot(which).data()) return which;
    return -1;
}

vdev::SlotRef InProcessSlots::claimFree() {
    if (!valid()) return vdev::SlotRef();
    MutexLock lock(mutex_);
    for (int which = 0; which < 2; ++which) {
        if (use_[which] == Use::kNone && !slot(which).ready()) {
            use_[which] = Use::kFilling;
            return slot(which);
        }
    }
    return vdev::SlotRef();
}

bool InProcessSlots::publish(const vdev::SlotRef& filled, std::uint32_t byteCount, float stamp) {
    const int which = indexOf(filled);
    if (which < 0) return false;
    MutexLock lock(mutex_);
    // A reference handed back twice no longer finds its filling mark, so nothing is published.
    if (use_[which] != Use::kFilling) return false;
    use_[which] = Use::kNone;
    // This frame was begun before the clear and may have the old format, so it is dropped.
    if (clearPending_[which]) {
        clearPending_[which] = false;
        clearFrameSlot(filled, pendingFormat_);
        return false;
    }
    filled.setByteCount(byteCount);
    filled.setStamp(stamp);
    filled.setReady(true);
    return true;
}

void InProcessSlots::abandon(const vdev::SlotRef& filled) {
    const int which = indexOf(filled);
    if (which < 0) return;
    MutexLock lock(mutex_);
    if (use_[which] == Use::kFilling) release(which);
}

vdev::SlotRef InProcessSlots::claimReady() {
    if (!valid()) return vdev::SlotRef();
    MutexLock lock(mutex_);
    const vdev::SlotRef slot0 = slot(0);
    const vdev::SlotRef slot1 = slot(1);
    const bool waiting0 = use_[0] == Use::kNone && slot0.ready();
    const bool waiting1 = use_[1] == Use::kNone && slot1.ready();
    int chosen = -1;
    // With stamps 2.5 in slot 0 and 2.0 in slot 1, slot 1 goes first.
    if (waiting0 && waiting1)
        chosen = slot1.stamp() < slot0.stamp() ? 1 : 0;
    else if (waiting0)
        chosen = 0;
    else if (waiting1)
        chosen = 1;
    if (chosen < 0) return vdev::SlotRef();
    use_[chosen] = Use::kSending;
    return slot(chosen);
}

void InProcessSlots::finishSend(const vdev::SlotRef& sent) {
    const int which = indexOf(sent);
    if (which < 0) return;
    MutexLock lock(mutex_);
    if (use_[which] != Use::kSending) return;
    // Left set, the flag would make the unmarked slot count as waiting, and the same frame would
    // be sent again.
    sent.setReady(false);
    release(which);
}

bool InProcessSlots::claimScratch() {
    if (!valid()) return false;
    MutexLock lock(mutex_);
    // Both marks are tested before either changes, so a refusal leaves nothing to undo.
    if (use_[0] != Use::kNone || use_[1] != Use::kNone) return false;
    for (int which = 0; which < 2; ++which) {
        use_[which] = Use::kScratch;
        slot(which).setReady(false);
    }
    return true;
}

void InProcessSlots::releaseScratch() {
    MutexLock lock(mutex_);
    for (int which = 0; which < 2; ++which)
        if (use_[which] == Use::kScratch) release(which);
}

bool InProcessSlots::discardScratch() {
    if (!valid()) return false;
    MutexLock lock(mutex_);
    if (use_[0] != Use::kNone || use_[1] != Use::kNone) return false;
    for (int which = 0; which < 2; ++which) slot(which).setReady(false);
    // The lock is still held here, so no claim can hand out a slot while its pages go.
    return memory_.discard();
}

void InProcessSlots::release(int which) {
    use_[which] = Use::kNone;
    if (clearPending_[which]) {
        clearPending_[which] = false;
        clearFrameSlot(slot(which), pendingFormat_);
    }
}

void InProcessSlots::clear(const OutputFormat& format) {
    if (!valid()) return;
    MutexLock lock(mutex_);
    // One format serves both slots: a later clear replaces it, and a slot still in use is cleared
    // once, for the newest.
    pendingFormat_ = format;
    for (int which = 0; which < 2; ++which) {
        if (use_[which] == Use::kNone)
            clearFrameSlot(slot(which), format);
        else
            clearPending_[which] = true;
    }
}

}  // namespace lumox
