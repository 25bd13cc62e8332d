#pragma once

// Helpers shared by the benchmarks.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace lumox::bench {

// The process's peak resident set so far, in MiB.
inline double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Adds the peak RSS counter (a plain value, not averaged per iteration).
inline void reportPeakRss(benchmark::State& state) {
    state.counters["peak_rss_MiB"] = benchmark::Counter(peakRssMiB());
}

}  // namespace lumox::bench
