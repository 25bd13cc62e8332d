#pragma once

#include "common/mutex.h"

namespace lumox {

class Link;

// Whether the phone on the current connection started to stream in time
// after the format request: a phone that sends its hello and then only pings
// would otherwise hold the instance for ever. Links are compared, never
// dereferenced.
class StreamStartWatch {
public:
    static constexpr double kStreamStartSeconds = 10.0;

    // A connection on `link` has begun: nothing is known of its stream.
    void connectionStarted(const Link& link);
    // The format request went out on `link` at `now` (seconds): its phone has
    // until now + kStreamStartSeconds, unless it streams already.
    void requested(const Link& link, double now);
    // The link's phone streams (StreamActive or video).
    void streaming(const Link& link);
    // No format request is waiting for its stream any more.
    void stop();
    // The link whose phone did not stream in time, once; null otherwise.
    const Link* overdue(double now);

private:
    Mutex mutex_;
    const Link* link_ GUARDED_BY(mutex_) = nullptr;
    double deadline_ GUARDED_BY(mutex_) = 0.0;
    bool streaming_ GUARDED_BY(mutex_) = false;
};

}  // namespace lumox
