#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace lumox::vcam {

// One line per event on stdout, flushed at once, from any thread.
// The Windows build uses MinGW's C99 printf (__USE_MINGW_ANSI_STDIO), whose
// format checking is gnu_printf's.
#ifdef __MINGW_PRINTF_FORMAT
inline void say(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
#else
inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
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
