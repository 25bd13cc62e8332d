#include "engine/hello_guard.h"

#include <algorithm>

#include "common/byte_hash.h"

namespace lumox {

void HelloGuard::followLocked(const Link& link) {
    if (link_ == &link) return;
    link_ = &link;
    allowance_ = kHellosPerConnection;
    updated_ = 0.0;
    seen_ = false;
    decoderFailed_ = false;
}

void HelloGuard::connectionStarted(const Link& link) {
    MutexLock lock(mutex_);
    link_ = nullptr;  // the link's address may be that of an earlier one
    followLocked(link);
}

HelloGuard::Verdict HelloGuard::check(const Link& link, const std::uint8_t* message, std::size_t length,
                                      double now) {
    MutexLock lock(mutex_);
    followLocked(link);
    if (updated_ != 0.0) {
        const double elapsed = std::max(0.0, now - updated_);
        allowance_ = std::min(kHellosPerConnection, allowance_ + elapsed / kRefillSeconds);
    }
    updated_ = now;
    if (allowance_ < 1.0) return Verdict::kFlood;
    allowance_ -= 1.0;
    const std::uint64_t hash = hashBytes(message, length);
    if (seen_ && length == length_ && hash == hash_) return Verdict::kSame;
    seen_ = true;
    length_ = length;
    hash_ = hash;
    return Verdict::kNew;
}

void HelloGuard::decoderFailed(const Link& link) {
    MutexLock lock(mutex_);
    followLocked(link);
    decoderFailed_ = true;
}

bool HelloGuard::decoderFailedOn(const Link& link) {
    MutexLock lock(mutex_);
    return link_ == &link && decoderFailed_;
}

}  // namespace lumox
