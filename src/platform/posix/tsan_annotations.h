#pragma once

// Tells ThreadSanitizer about mutex operations it cannot see by itself (its
// gcc 12 runtime does not intercept pthread_mutex_clocklock). Without the
// sanitizer these are empty.

#if defined(__SANITIZE_THREAD__)
#define LUMOX_TSAN_ENABLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMOX_TSAN_ENABLED 1
#endif
#endif

#if defined(LUMOX_TSAN_ENABLED)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumox::platform::tsan {

// Around a timed lock of `mutex`: before the call, and after it with whether
// the lock was taken. A timed lock is announced as a try-lock, as the
// sanitizer does for pthread_mutex_timedlock; the unlock goes through the
// intercepted pthread_mutex_unlock and needs no note.
inline void beforeTimedLock([[maybe_unused]] void* mutex) {
#if defined(LUMOX_TSAN_ENABLED)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
}

inline void afterTimedLock([[maybe_unused]] void* mutex, [[maybe_unused]] bool taken) {
#if defined(LUMOX_TSAN_ENABLED)
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (taken ? 0u : __tsan_mutex_try_lock_failed), 0);
#endif
}

}  // namespace lumox::platform::tsan
