#pragma once

#include "platform/kernel.h"

namespace lumox {

// How long the engine waits for the frame-slot mutex it shares with the
// driver before it gives up on what it was doing.
inline constexpr unsigned kSlotMutexWaitMs = 1000;

// Takes the frame-slot mutex within kSlotMutexWaitMs; false when there is no
// mutex (no link) or it was not obtained.
inline bool lockSlotMutex(platform::NamedMutex* mutex) {
    return mutex && mutex->lock(kSlotMutexWaitMs) == platform::WaitResult::kSignalled;
}

}  // namespace lumox
