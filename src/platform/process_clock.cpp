/*
 * Turns performance counter ticks into seconds since the first call.
 */
#include "platform/process_clock.h"

#include "platform/clock.h"

namespace lumox {

double ProcessClock::now() {
    // Initialised once, before the reading below is taken.
    static const std::uint64_t origin = platform::performanceCounter();
    static const std::uint64_t frequency = platform::performanceFrequency();
    std::uint64_t ticks = platform::performanceCounter() - origin;
    return double(ticks) / double(frequency);
}

}  // namespace lumox
