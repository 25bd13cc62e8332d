#pragma once

#include <cstdint>

#include "diagnostics/failure_record.h"

namespace lumox {

// Records a failure where nothing may be thrown (the record needs memory
// too, and may be what ran out).
inline void recordQuietly(const char* tag, std::int32_t number) noexcept {
    try {
        RecordFailure(tag, number);
    } catch (...) {}
}

inline void recordQuietly(const FailurePoint& point) noexcept { recordQuietly(point.tag, point.number); }

// Runs a piece of an engine thread's work. Anything it throws (a failed
// allocation, a host callback that throws) ends that piece there and is
// recorded as "<tag>" `number`, instead of leaving the thread's body and
// ending the process. True when the work finished without throwing.
template <class Work>
bool runRecordingFailure(const char* tag, std::int32_t number, Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (...) {
        recordQuietly(tag, number);
        return false;
    }
}

template <class Work>
bool runRecordingFailure(const FailurePoint& point, Work&& work) noexcept {
    return runRecordingFailure(point.tag, point.number, static_cast<Work&&>(work));
}

}  // namespace lumox
