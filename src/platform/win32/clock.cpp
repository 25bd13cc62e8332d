// The performance counter and Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace lumox::platform {

std::uint64_t performanceCounter() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return std::uint64_t(count.QuadPart);
}

std::uint64_t performanceFrequency() {
    // Fixed at boot; read once.
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return std::uint64_t(value.QuadPart);
    }();
    return frequency;
}

void sleepMilliseconds(unsigned milliseconds) { Sleep(DWORD(milliseconds)); }

}  // namespace lumox::platform
