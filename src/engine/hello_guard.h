#pragma once

#include <cstddef>
#include <cstdint>
#include "common/mutex.h"

namespace lumox {

class Link;

// How far an instance goes along with a phone's hellos on one connection. A
// hello identical to the last one acted upon changes nothing; each hello,
// identical or not, uses up one of a small allowance that comes back slowly,
// and a phone that runs out is flooding (each new hello rebuilds the decoder,
// clears the frames and asks the host for a menu). A connection whose decoder
// could not be made is not asked to make one again.
class HelloGuard {
public:
    // A full allowance; one hello comes back every kRefillSeconds.
    static constexpr double kHellosPerConnection = 8.0;
    static constexpr double kRefillSeconds = 2.0;

    enum class Verdict {
        kNew,    // act on it
        kSame,   // identical to the last one acted upon: nothing to do while its link is current
        kFlood,  // the allowance is used up: end the connection
    };

    // A connection on `link` has begun: no hello has been seen on it.
    void connectionStarted(const Link& link);
    // The verdict on a hello of `length` bytes on the link's connection at
    // `now` (seconds).
    Verdict check(const Link& link, const std::uint8_t* message, std::size_t length, double now);
    // No decoder could be made for the link's connection.
    void decoderFailed(const Link& link);
    // Whether that happened on the link's current connection.
    bool decoderFailedOn(const Link& link);

private:
    // Forgets the connection before, with mutex_ held, when `link` is another.
    void followLocked(const Link& link) REQUIRES(mutex_);

    Mutex mutex_;
    // The link whose connection the fields below describe; compared, never
    // dereferenced. An instance has one connection at a time.
    const Link* link_ GUARDED_BY(mutex_) = nullptr;
    double allowance_ GUARDED_BY(mutex_) = kHellosPerConnection;
    double updated_ GUARDED_BY(mutex_) = 0.0;
    // The last hello acted upon: its length and a 64-bit hash of its bytes.
    bool seen_ GUARDED_BY(mutex_) = false;
    std::size_t length_ GUARDED_BY(mutex_) = 0;
    std::uint64_t hash_ GUARDED_BY(mutex_) = 0;
    bool decoderFailed_ GUARDED_BY(mutex_) = false;
};

}  // namespace lumox
