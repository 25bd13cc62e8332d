#pragma once

// Helpers shared by the benchmarks.

#include <benchmark/benchmark.h>
#include <net/if.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "output/output_format.h"

namespace lumox::bench {

// The name a benchmark's label gives an output format.
inline const char* pixelFormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::kRgb24: return "RGB24";
    case PixelFormat::kYuy2: return "YUY2";
    case PixelFormat::kI420: return "I420";
    case PixelFormat::kArgb32: return "ARGB32";
    default: return "?";
    }
}

// The process's peak resident set so far, in MiB.
inline double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// True when this process sees no network interface but loopback, i.e. it runs
// in a network namespace of its own (as `./lumox bench` arranges).
inline bool onlyLoopback() {
    struct if_nameindex* names = if_nameindex();
    if (!names) return false;
    bool only = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
        if (std::strcmp(n->if_name, "lo") != 0) only = false;
    if_freenameindex(names);
    return only;
}

// Adds the peak RSS counter (a plain value, not averaged per iteration).
inline void reportPeakRss(benchmark::State& state) {
    state.counters["peak_rss_MiB"] = benchmark::Counter(peakRssMiB());
}

// Counts what a decoder reported (each OnFrameDecoded) for a benchmark that
// waits for it from another thread.
class ReportCounter {
public:
    void add(bool clearOnly) {
        std::lock_guard lock(mutex_);
        ++reports_;
        if (!clearOnly) ++pictures_;
        changed_.notify_all();
    }
    // Waits until `count` reports in all have come; false after `timeout`.
    bool waitFor(std::uint64_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reports_ >= count; });
    }
    std::uint64_t pictures() {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t reports_ = 0;
    std::uint64_t pictures_ = 0;
};

}  // namespace lumox::bench
