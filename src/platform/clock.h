#pragma once

#include <cstdint>

namespace lumox::platform {

// The performance counter and its frequency in ticks per second.
std::uint64_t performanceCounter();
std::uint64_t performanceFrequency();

// Sleeps the calling thread for the given number of milliseconds.
void sleepMilliseconds(unsigned milliseconds);

}  // namespace lumox::platform
