#include "engine/notice_limiter.h"

#include <algorithm>

#include "common/byte_hash.h"

namespace lumox {

bool NoticeLimiter::admit(std::uint8_t type, const std::uint8_t* message, std::size_t length, double now) {
    const std::uint64_t hash = hashBytes(message, length);
    MutexLock lock(mutex_);
    Last* last = nullptr;
    for (Last& slot : last_) {
        if (slot.seen && slot.type == type) {
            last = &slot;
            break;
        }
        if (!slot.seen && last == nullptr) last = &slot;
    }
    // More types than the protocol has share the last slot.
    if (last == nullptr) last = &last_.back();
    if (last->seen && last->type == type && last->length == length && last->hash == hash &&
        now - last->at < kRepeatSeconds)
        return false;
    if (updated_ != 0.0) allowance_ = std::min(kBurst, allowance_ + std::max(0.0, now - updated_) * kPerSecond);
    updated_ = now;
    if (allowance_ < 1.0) return false;
    allowance_ -= 1.0;
    *last = Last{type, true, length, hash, now};
    return true;
}

}  // namespace lumox
