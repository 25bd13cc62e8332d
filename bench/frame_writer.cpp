// The frame writer's per-picture work: fitting and converting a decoded
// YUV420P picture into a frame slot of the virtual camera in each output
// format, and the preview feed. The camera is a lumox-vcam in section mode
// that holds its frames (it reads none), so the figures are the writer's own.
#include "output/frame_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "held_camera.h"
#include "media/decoded_frame_pair.h"
#include "decoded_frame_pair_probe.h"
#include "output/output_format.h"
#include "output/preview/preview_api.h"
#include "output/preview_frame.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

// A picture with some structure (gradients and bars), so nothing about it is
// a special case for the scaler.
AVFrame* sourcePicture(int width, int height) {
    return test::makeFrame(width, height, AV_PIX_FMT_YUV420P, [width, height](int x, int y) {
        return test::Rgb{std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height),
                         std::uint8_t(((x / 64) + (y / 64)) % 2 ? 200 : 40)};
    });
}

// Puts the picture into decoded slot 0 once; each delivery only marks it
// ready again, as the decoder does after decoding into it.
void placeInSlot(DecodedFramePair& pair, AVFrame* picture) {
    DecodedFramePairProbe::putReady(pair, 0, picture, 0.0f);
}

void markReady(DecodedFramePair& pair, float stamp) { pair.markReady(DecodedFramePairProbe::frame(pair, 0), stamp); }

// One benchmark: a source of sourceWidth x sourceHeight written into a camera
// opened at width x height (negative: bottom-up) in `format`.
void BM_WriteFrame(benchmark::State& state, int sourceWidth, int sourceHeight, int width, int height,
                   PixelFormat format) {
    bench::HeldCamera camera(width, height, format);
    if (const std::string error = camera.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    DecodedFramePair& pair = camera.pair;
    FrameWriter& writer = camera.writer;

    AVFrame* picture = sourcePicture(sourceWidth, sourceHeight);
    placeInSlot(pair, picture);
    av_frame_free(&picture);
    // The first delivery builds the scaler; it is not measured.
    markReady(pair, 0.0f);
    writer.OnFrameDecoded(false, 0.0f);
    writer.drain();

    float stamp = 1.0f;
    for (auto _ : state) {
        markReady(pair, stamp);
        // Until the writer's thread has written it: the whole work a picture.
        writer.OnFrameDecoded(false, stamp);
        writer.drain();
        stamp += 1.0f;
    }

    const std::int64_t bytes = frameBytes(format, width, height);
    if (!camera.slotsHoldFrames()) state.SkipWithError("the slots do not hold frames of the output format");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) + " -> " +
                   std::to_string(width) + "x" + std::to_string(height) + " " + bench::pixelFormatName(format));
    bench::reportPeakRss(state);
}

// 1080p pictures into a 720p camera, every format (the common case: the phone
// streams more than the application asked for).
BENCHMARK_CAPTURE(BM_WriteFrame, rgb24_top_down, 1920, 1080, 1280, 720, PixelFormat::kRgb24)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteFrame, rgb24_bottom_up, 1920, 1080, 1280, -720, PixelFormat::kRgb24)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteFrame, yuy2, 1920, 1080, 1280, 720, PixelFormat::kYuy2)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteFrame, i420, 1920, 1080, 1280, 720, PixelFormat::kI420)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteFrame, argb32, 1920, 1080, 1280, 720, PixelFormat::kArgb32)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The same size in and out (conversion only) and a portrait picture fitted
// between black bars.
BENCHMARK_CAPTURE(BM_WriteFrame, yuy2_same_size, 1280, 720, 1280, 720, PixelFormat::kYuy2)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteFrame, yuy2_portrait_pillarbox, 1080, 1920, 1280, 720, PixelFormat::kYuy2)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The preview feed of the active instance: the writer converts each picture
// for the preview (the renderer drew the last one; the conversion alone is
// BM_PreviewConvert). The output is not opened (no slot is written), as for
// an instance whose camera nobody reads; `preview` = false measures what
// remains of the writer's work on that path, for comparison.
void BM_PreviewFeed(benchmark::State& state, int sourceWidth, int sourceHeight, bool preview) {
    test::TempConfigHome config;
    test::PrivateDeviceDir dir;
    test::RecordingOutputEvents events;
    test::RecordingNotifier notifier;
    DeviceTable devices;
    VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
    DecodedFramePair pair;
    std::atomic<bool> active{preview};
    PreviewFrame frame;
    FrameWriter writer(output, pair, notifier, active, &frame);

    AVFrame* picture = sourcePicture(sourceWidth, sourceHeight);
    placeInSlot(pair, picture);
    av_frame_free(&picture);
    frame.pending.store(false);
    markReady(pair, 0.0f);
    writer.OnFrameDecoded(false, 0.0f);
    writer.drain();

    float stamp = 1.0f;
    for (auto _ : state) {
        frame.pending.store(false);  // the renderer took the last one
        markReady(pair, stamp);
        // Until the writer's thread has written it: the whole work a picture.
        writer.OnFrameDecoded(false, stamp);
        writer.drain();
        stamp += 1.0f;
    }

    if (preview && (!frame.pending.load() || frame.width <= 0)) state.SkipWithError("the preview was not fed");
    state.SetItemsProcessed(state.iterations());
    if (preview)
        state.SetLabel(std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) + " -> " +
                       std::to_string(frame.width) + "x" + std::to_string(frame.height) + " BGRA");
    bench::reportPeakRss(state);
    frame.pending.store(false);
}
BENCHMARK_CAPTURE(BM_PreviewFeed, uhd_active, 3840, 2160, true)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewFeed, uhd_inactive, 3840, 2160, false)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewFeed, fhd_active, 1920, 1080, true)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewFeed, fhd_inactive, 1920, 1080, false)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The preview's conversion alone: one picture offered and converted to BGRA at
// the size it is shown, as the frame sink does it.
void BM_PreviewConvert(benchmark::State& state, int sourceWidth, int sourceHeight) {
    PreviewFrame frame;
    AVFrame* picture = sourcePicture(sourceWidth, sourceHeight);
    for (auto _ : state) {
        frame.pending.store(false);  // the renderer drew the last one
        frame.offer(*picture, AV_PIX_FMT_YUV420P);
    }
    if (!frame.pending.load() || frame.width <= 0) state.SkipWithError("nothing was converted");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(frame.width) * frame.height * 4);
    state.SetLabel(std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) + " -> " +
                   std::to_string(frame.width) + "x" + std::to_string(frame.height) + " BGRA");
    bench::reportPeakRss(state);
    av_frame_free(&picture);
}
BENCHMARK_CAPTURE(BM_PreviewConvert, uhd, 3840, 2160)->Iterations(150)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewConvert, fhd, 1920, 1080)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The host's Render with a picture of a 4K phone waiting (1920x1080 BGRA, as
// the frame sink converted it) into the default 1024x1024 render target, over
// Linux's software Direct3D. `direct`: the frame sink converted it straight
// into the surface Render handed it (the steady state), so Render unlocks and
// stretches; `copied`: the picture is in the frame's own pixels (a new size),
// so Render copies it in first. The stretch is the stand-in's software
// StretchRect (on Windows the GPU's), whose cost grows with the target:
// `direct_16x16` draws into a 16x16 target, which leaves Render's own work.
void BM_PreviewRender(benchmark::State& state, bool direct, std::uint32_t targetSide) {
    auto frame = std::make_unique<PreviewFrame>();
    PreviewApi api(*frame);
    api.setSize(targetSide, targetSide);
    void* surface = nullptr;
    if (api.getBackBufferNoRef(&surface) != 0 || !surface) {
        state.SkipWithError("no render target");
        return;
    }
    AVFrame* picture = sourcePicture(3840, 2160);
    // The first picture goes through the pixels and has the surface made.
    frame->offer(*picture, AV_PIX_FMT_YUV420P);
    api.render();
    for (auto _ : state) {
        state.PauseTiming();
        if (direct) {
            frame->offer(*picture, AV_PIX_FMT_YUV420P);
        } else {
            frame->pendingIn = nullptr;
            frame->pending.store(true, std::memory_order_release);
        }
        state.ResumeTiming();
        if (api.render() != 0) state.SkipWithError("Render failed");
    }
    if (frame->pending.load() || frame->width != 1920) state.SkipWithError("the picture was not drawn");
    bench::reportPeakRss(state);
    api.destroy();
    av_frame_free(&picture);
}
BENCHMARK_CAPTURE(BM_PreviewRender, direct, true, 1024)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewRender, copied, false, 1024)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewRender, direct_16x16, true, 16)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewRender, copied_16x16, false, 16)
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Render's copy alone: the 1920x1080 BGRA picture copied row by row into a
// surface of the same size, as Render copies it into the off-screen surface.
void BM_PreviewRenderCopy(benchmark::State& state) {
    constexpr std::size_t kRowBytes = 1920 * 4;
    constexpr std::size_t kRows = 1080;
    std::vector<std::uint8_t> from(kRowBytes * kRows, 1);
    std::vector<std::uint8_t> to(kRowBytes * kRows, 0);
    for (auto _ : state) {
        for (std::size_t y = 0; y < kRows; ++y)
            std::memcpy(to.data() + y * kRowBytes, from.data() + y * kRowBytes, kRowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kRowBytes * kRows));
}
BENCHMARK(BM_PreviewRenderCopy)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
