// The idle cost of an open camera with no phone: the placeholder picture the
// output thread hands over ten times a second, drawn and converted into the
// in-process slots, and the CPU share of one whole open instance against a
// real lumox-vcam.
#include "output/placeholder.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/engine_limits.h"
#include "common/video_format.h"
#include "output/output_format.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

// The loading animation's frame count: one pass over it before timing, so
// the figures are the steady state of a camera left open.
constexpr int kWarmUpFrames = 17;

// One placeholder picture as the output thread's tick makes it (without the
// pacing sleep and the hand-over to the driver). The CPU column is the time
// per frame; at ten frames a second, 1 ms a frame is 1 % of a core.
void BM_PlaceholderTick(benchmark::State& state, int width, int height, PixelFormat format) {
    std::vector<std::uint8_t> slot0(kLargestFrameBytes), slot1(kLargestFrameBytes);
    Placeholder placeholder;
    placeholder.rebuildCanvas(width, height, format);
    for (int i = 0; i < kWarmUpFrames; ++i) placeholder.drawPlaceholder(slot0.data(), slot1.data());
    for (auto _ : state) {
        const Placeholder::Frame frame = placeholder.drawPlaceholder(slot0.data(), slot1.data());
        benchmark::DoNotOptimize(frame.bytes);
        if (frame.byteCount != frameBytes(format, width, height)) {
            state.SkipWithError("no frame of the output format");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " " + bench::pixelFormatName(format));
    bench::reportPeakRss(state);
}

BENCHMARK_CAPTURE(BM_PlaceholderTick, rgb24_top_down, 1280, 720, PixelFormat::kRgb24)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceholderTick, rgb24_bottom_up, 1280, -720, PixelFormat::kRgb24)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceholderTick, yuy2, 1280, 720, PixelFormat::kYuy2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceholderTick, i420, 1280, 720, PixelFormat::kI420)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceholderTick, argb32, 1280, 720, PixelFormat::kArgb32)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PlaceholderTick, yuy2_1080p, 1920, 1080, PixelFormat::kYuy2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One open instance with no phone: a lumox-vcam camera opened at 1280x720 in
// `format` by an application, the engine's output thread showing the
// placeholder. `cpu_percent` is this process's CPU time (every thread) over
// the measured seconds, in % of one core; lumox-vcam's own work is not in it.
void BM_IdleInstance(benchmark::State& state, const std::vector<std::string>& mode, PixelFormat format) {
    constexpr auto kSettle = std::chrono::milliseconds(2500);  // past one pass over the animation
    constexpr auto kMeasured = std::chrono::seconds(4);
    test::TempConfigHome config;
    std::vector<std::string> arguments = mode;
    for (const char* argument : {"--open", "1280x720", "--no-frame-lines", "--no-audio-lines"})
        arguments.emplace_back(argument);
    arguments.emplace_back("--format");
    arguments.emplace_back(std::to_string(formatCode(format)));
    test::VcamProcess vcam(arguments);
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
    if (!vcam.ready() || output.openLink() != 0) {
        state.SkipWithError("lumox-vcam did not start or the camera did not open");
        return;
    }
    double percent = 0.0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        std::this_thread::sleep_for(kMeasured);
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = 100.0 * cpu / wall;
    }
    state.counters["cpu_percent"] = benchmark::Counter(percent);
    state.SetLabel(std::string(mode.empty() ? "section" : "device calls") + ", 1280x720 " +
                   bench::pixelFormatName(format));
    bench::reportPeakRss(state);
    output.closeLink();
}

BENCHMARK_CAPTURE(BM_IdleInstance, section_yuy2, std::vector<std::string>{}, PixelFormat::kYuy2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleInstance, section_argb32, std::vector<std::string>{}, PixelFormat::kArgb32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleInstance, device_rgb24, std::vector<std::string>{"--mode", "device"}, PixelFormat::kRgb24)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
