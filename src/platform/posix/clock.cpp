/*
 * Provides a monotonic nanosecond counter with its matching fixed frequency, and a millisecond
 * sleep.
 */
#include "platform/clock.h"

#include <time.h>

namespace lumox::platform {

std::uint64_t performanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000'000ull + std::uint64_t(ts.tv_nsec);
}

std::uint64_t performanceFrequency() { return 1'000'000'000ull; }

void sleepMilliseconds(unsigned milliseconds) {
    timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1'000'000L};
    // An interrupted sleep leaves the remaining time in ts, so the next pass waits only for the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {}
}

}  // namespace lumox::platform
