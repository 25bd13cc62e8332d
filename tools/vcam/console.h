#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace lumox::vcam {

// One line per event on stdout, flushed at once, from any thread.
inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace lumox::vcam
