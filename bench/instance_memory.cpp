// The resident memory one instance's output costs: a VideoOutput with its
// FrameWriter against a real lumox-vcam, in section and in device-call mode,
// at three moments: made but not opened, opened with the camera closed (the
// placeholder running), and streaming 1280x720 YUY2 pictures into a camera an
// application reads.
#include "output/frame_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "media/decoded_frame_pair.h"
#include "decoded_frame_pair_probe.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

constexpr int kStreamWidth = 1280;
constexpr int kStreamHeight = 720;
constexpr int kStreamPictures = 90;
// A phone at 30 pictures a second.
constexpr auto kPictureInterval = std::chrono::milliseconds(33);
// Long enough for the output thread to draw several placeholder frames.
constexpr auto kIdleTime = std::chrono::milliseconds(800);

// The process's resident set now (not the peak), in MiB.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void deliver(DecodedFramePair& pair, AVFrame* picture, float stamp) {
    DecodedFramePairProbe::putReady(pair, 0, picture, stamp);
}

void BM_InstanceMemory(benchmark::State& state, bool deviceCalls) {
    test::TempConfigHome config;
    std::vector<std::string> args = {"--no-frame-lines", "--no-audio-lines"};
    if (deviceCalls) args.insert(args.end(), {"--mode", "device"});
    test::VcamProcess vcam(args);
    if (!vcam.ready()) {
        state.SkipWithError("lumox-vcam did not start");
        return;
    }
    // The picture a phone streams, made before the baseline is taken.
    AVFrame* picture = test::makeFrame(kStreamWidth, kStreamHeight, AV_PIX_FMT_YUV420P, [](int x, int y) {
        return test::Rgb{std::uint8_t(x * 255 / kStreamWidth), std::uint8_t(y * 255 / kStreamHeight), 90};
    });
    test::RecordingOutputEvents events;
    test::RecordingNotifier notifier;
    DecodedFramePair pair;
    std::atomic<bool> active{false};
    DeviceTable devices;  // the process's, not the instance's
    double closed = 0, idle = 0, streaming = 0;
    for (auto _ : state) {
        const double baseline = residentMiB();
        VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
        FrameWriter writer(output, pair, notifier, active, nullptr);  // never active: no preview
        closed = residentMiB() - baseline;

        if (output.openLink() != 0) {
            state.SkipWithError("the output did not open");
            break;
        }
        std::this_thread::sleep_for(kIdleTime);
        idle = residentMiB() - baseline;

        vcam.command("open " + std::to_string(kStreamWidth) + " " + std::to_string(kStreamHeight) + " 1 30");
        vcam.waitFor("ok open");
        output.setStreaming(true);
        output.clearFrames();
        for (int i = 0; i < kStreamPictures; ++i) {
            deliver(pair, picture, float(i + 1));
            writer.OnFrameDecoded(false, float(i + 1));
            writer.drain();
            std::this_thread::sleep_for(kPictureInterval);
        }
        streaming = residentMiB() - baseline;
        if (output.outputWidth() != kStreamWidth || output.outputFormat() != PixelFormat::kYuy2)
            state.SkipWithError("the camera did not take 1280x720 YUY2");
        output.closeLink();
        vcam.command("close");
        vcam.waitFor("ok close");
    }
    av_frame_free(&picture);
    state.counters["closed_MiB"] = benchmark::Counter(closed);
    state.counters["idle_MiB"] = benchmark::Counter(idle);
    state.counters["streaming_MiB"] = benchmark::Counter(streaming);
    bench::reportPeakRss(state);
}

BENCHMARK_CAPTURE(BM_InstanceMemory, section, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_InstanceMemory, device_calls, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
