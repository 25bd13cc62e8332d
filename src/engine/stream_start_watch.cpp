/*
 * Holds one deadline for one link: a request arms it, streaming disarms it, and overdue is polled
 * for the result.
 */
#include "engine/stream_start_watch.h"

namespace lumox {

void StreamStartWatch::connectionStarted(const Link& link) {
    MutexLock lock(mutex_);
    if (link_ == &link) link_ = nullptr;
}

void StreamStartWatch::requested(const Link& link, double now) {
    MutexLock lock(mutex_);
    // A format change in mid-stream starts no new wait, while a repeated request before streaming
    // moves the deadline.
    if (link_ == &link && streaming_) return;
    link_ = &link;
    deadline_ = now + kStreamStartSeconds;
    streaming_ = false;
}

void StreamStartWatch::streaming(const Link& link) {
    MutexLock lock(mutex_);
    if (link_ == &link) streaming_ = true;
}

void StreamStartWatch::stop() {
    MutexLock lock(mutex_);
    link_ = nullptr;
}

const Link* StreamStartWatch::overdue(double now) {
    MutexLock lock(mutex_);
    if (link_ == nullptr || streaming_ || now < deadline_) return nullptr;
    const Link* late = link_;
    // Forgetting the link makes the next poll return null.
    link_ = nullptr;
    return late;
}

}  // namespace lumox
