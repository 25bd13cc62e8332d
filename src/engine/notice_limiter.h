#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/mutex.h"

namespace lumox {

// How many of a phone's notices (the messages that become host callbacks one
// each) an instance passes on to the host. A notice identical to the last
// one of its type passed on is dropped when that one went less than
// kRepeatSeconds ago, so a stream of identical repeats costs the host at most
// one callback per kRepeatSeconds; the rest share an allowance of kBurst
// callbacks that comes back at kPerSecond, and what finds it used up is
// dropped.
class NoticeLimiter {
public:
    static constexpr double kBurst = 50.0;
    static constexpr double kPerSecond = 200.0;
    static constexpr double kRepeatSeconds = 0.5;

    // Whether the notice of `type` (its whole message) goes to the host at
    // `now` (seconds); passing it on uses up one of the allowance.
    bool admit(std::uint8_t type, const std::uint8_t* message, std::size_t length, double now);

private:
    struct Last {
        std::uint8_t type = 0;
        bool seen = false;
        std::size_t length = 0;
        std::uint64_t hash = 0;
        double at = 0.0;
    };
    // Notice types the protocol has (0x10, 0x13-0x16, 0x18, 0x19).
    static constexpr std::size_t kTypes = 7;

    Mutex mutex_;
    double allowance_ GUARDED_BY(mutex_) = kBurst;
    double updated_ GUARDED_BY(mutex_) = 0.0;
    std::array<Last, kTypes> last_ GUARDED_BY(mutex_){};  // one per type, in the order first seen
};

}  // namespace lumox
