#pragma once

namespace lumox {

// One process-wide monotonic clock: seconds since its first reading. Every
// interval and time-out of the library is measured with it.
class ProcessClock {
public:
    static double now();
};

}  // namespace lumox
