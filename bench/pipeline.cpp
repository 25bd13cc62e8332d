// The whole receive pipeline side by side with a bare FFmpeg loop: the same
// 1920x1080 elementary stream (H.264 with one slice a picture, as phones send,
// and HEVC) decoded and scaled into a 1280x720 camera frame in each output
// format, (a) by avcodec_send_packet / avcodec_receive_frame and sws_scale on
// one thread and (b) by the engine's VideoDecoder and FrameWriter into a real
// lumox-vcam in section mode that holds its frames. The two run in alternate
// rounds in one process, so both see the same load. Beside them: the
// machine's memcpy bandwidth.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "held_camera.h"
#include "output/scaler_format.h"
#include "elementary_stream.h"
#include "media/frame_sink.h"
#include "media/video_decoder.h"
#include "output/frame_writer.h"
#include "output/output_format.h"
#include "temp_config.h"

namespace lumox {
namespace {

using test::Bytes;

constexpr int kFrames = 60;      // two seconds at 30 pictures a second
constexpr int kRounds = 4;       // timed rounds of each side
constexpr int kWarmUpUnits = 8;  // decoded once before the rounds, not timed
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;
constexpr double kMsPerS = 1000.0;

enum class Codec { kH264, kHevc };

// The streams, made on first use with the ffmpeg program and kept for the
// process. H.264 has one slice a picture (one encoder thread); both are
// low-latency encodings, so every access unit gives its picture at once.
const std::vector<Bytes>& stream(Codec codec) {
    static test::TempDir dir;
    static std::map<Codec, std::vector<Bytes>> made;
    auto found = made.find(codec);
    if (found != made.end()) return found->second;
    const bool hevc = codec == Codec::kHevc;
    const std::string source = "testsrc2=size=1920x1080:rate=30";
    const Bytes bytes = hevc ? test::makeStream(dir, "pipeline.hevc", source, kFrames, "libx265",
                                                "-preset veryfast -tune zerolatency -b:v 5M -g 60")
                             : test::makeStream(dir, "pipeline.h264", source, kFrames, "libx264",
                                                "-preset veryfast -tune zerolatency -b:v 8M -g 60 -threads 1");
    return made[codec] = bytes.empty() ? std::vector<Bytes>{} : test::splitAccessUnits(bytes, hevc);
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Wall and CPU time of one round, per picture.
struct RoundTime {
    double wallMs = 0.0;
    double cpuMs = 0.0;
};

// Times `round` (which handles `pictures` pictures); the CPU time is the whole
// process's, so the engine's decoder and slice threads count too.
template <typename Round>
RoundTime timeRound(int pictures, Round&& round) {
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    round();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return RoundTime{wall.count() * kMsPerS / pictures, (processCpuSeconds() - cpu) * kMsPerS / pictures};
}

// (a) The bare loop: one single-threaded decoder and one scaler into a plain
// buffer of the output format. The packets are made once, padded and
// reference-counted, so sending one copies nothing.
class BarePipeline {
public:
    BarePipeline(Codec codec, PixelFormat format, const std::vector<Bytes>& units) : format_(scalerFormat(format)) {
        const AVCodec* decoder = avcodec_find_decoder(codec == Codec::kHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        frame_ = av_frame_alloc();
        if (!context_ || !frame_) return;
        context_->thread_count = 1;
        if (avcodec_open2(context_, decoder, nullptr) != 0) return;
        for (const Bytes& unit : units) {
            AVPacket* packet = av_packet_alloc();
            if (!packet) return;
            packets_.push_back(packet);
            if (av_new_packet(packet, int(unit.size())) != 0) return;
            std::memcpy(packet->data, unit.data(), unit.size());
        }
        const int size = av_image_get_buffer_size(format_, kOutputWidth, kOutputHeight, 1);
        if (size <= 0) return;
        output_.resize(std::size_t(size));
        if (av_image_fill_arrays(planes_, strides_, output_.data(), format_, kOutputWidth, kOutputHeight, 1) < 0)
            return;
        valid_ = true;
    }
    ~BarePipeline() {
        for (AVPacket*& packet : packets_) av_packet_free(&packet);
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    BarePipeline(const BarePipeline&) = delete;
    BarePipeline& operator=(const BarePipeline&) = delete;

    bool valid() const { return valid_; }

    // Decodes and scales the first `count` packets; the pictures it gave.
    int run(std::size_t count) {
        int pictures = 0;
        for (std::size_t i = 0; i < count && i < packets_.size(); ++i) {
            if (avcodec_send_packet(context_, packets_[i]) != 0) continue;
            while (avcodec_receive_frame(context_, frame_) == 0) {
                scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                               kOutputWidth, kOutputHeight, format_, SWS_FAST_BILINEAR, nullptr,
                                               nullptr, nullptr);
                if (scaler_) {
                    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes_, strides_);
                    ++pictures;
                }
                av_frame_unref(frame_);
            }
        }
        return pictures;
    }
    std::size_t packets() const { return packets_.size(); }

private:
    AVPixelFormat format_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<AVPacket*> packets_;
    std::vector<std::uint8_t> output_;
    std::uint8_t* planes_[4] = {};
    int strides_[4] = {};
    bool valid_ = false;
};

// Hands every report on to the frame writer, then counts it, so a round can
// wait until the writer has handled its last picture.
class CountingSink : public FrameSink {
public:
    explicit CountingSink(FrameSink& next) : next_(next) {}
    void OnFrameTiming(float stamp) override { next_.OnFrameTiming(stamp); }
    void OnFrameDecoded(bool clearOnly, float stamp) override {
        next_.OnFrameDecoded(clearOnly, stamp);
        reports.add(clearOnly);
    }

    bench::ReportCounter reports;

private:
    FrameSink& next_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// (max - min) / median over the rounds, in %.
double spreadPercent(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double middle = median(values);
    return middle > 0.0 ? (*high - *low) * 100.0 / middle : 0.0;
}

struct SideTimes {
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    void add(const RoundTime& t) {
        wallMs.push_back(t.wallMs);
        cpuMs.push_back(t.cpuMs);
    }
};

// One codec into one output format. The iteration is the whole comparison:
// a warm-up of each side, then kRounds rounds of the bare loop and the engine
// in turn, each over the whole stream. The counters are medians per picture.
void BM_Pipeline(benchmark::State& state, Codec codec, PixelFormat format) {
    const std::vector<Bytes>& units = stream(codec);
    if (units.size() != std::size_t(kFrames)) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const bool hevc = codec == Codec::kHevc;
    BarePipeline bare(codec, format, units);
    if (!bare.valid()) {
        state.SkipWithError("the bare decoder or scaler could not be made");
        return;
    }

    bench::HeldCamera camera(kOutputWidth, kOutputHeight, format);
    FrameWriter& writer = camera.writer;
    CountingSink sink(writer);
    if (const std::string error = camera.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    VideoDecoder::Options options;
    options.hevc = hevc;
    options.hardware = false;
    // Made last, so it is stopped first: its thread reports into the sink.
    std::unique_ptr<VideoDecoder> decoder = VideoDecoder::Create(camera.pair, sink, options);
    if (!decoder) {
        state.SkipWithError("no engine decoder");
        return;
    }

    std::uint64_t expected = 0;
    float stamp = 0.0f;
    bool stalled = false;
    auto engineRound = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) decoder->Enqueue(stamp += 1.0f, units[i].data(), units[i].size());
        expected += count;
        stalled = stalled || !sink.reports.waitFor(expected, std::chrono::seconds(60));
        writer.drain();  // the last picture written, not just handed on
    };

    SideTimes bareTimes;
    SideTimes engineTimes;
    std::int64_t barePictures = 0;
    for (auto _ : state) {
        barePictures += bare.run(kWarmUpUnits);
        engineRound(kWarmUpUnits);
        for (int round = 0; round < kRounds && !stalled; ++round) {
            bareTimes.add(timeRound(kFrames, [&] { barePictures += bare.run(units.size()); }));
            engineTimes.add(timeRound(kFrames, [&] { engineRound(units.size()); }));
        }
    }
    decoder.reset();

    const bool written = camera.slotsHoldFrames();
    if (stalled) {
        state.SkipWithError("the engine's decoder stalled");
        return;
    }
    if (sink.reports.pictures() != expected || barePictures != std::int64_t(expected))
        state.SkipWithError("some access units gave no picture");
    if (!written) state.SkipWithError("the slots do not hold frames of the output format");

    const double bareMs = median(bareTimes.wallMs);
    const double engineMs = median(engineTimes.wallMs);
    state.counters["bare_ms"] = bareMs;
    state.counters["engine_ms"] = engineMs;
    state.counters["ratio"] = bareMs > 0.0 ? engineMs / bareMs : 0.0;
    state.counters["bare_cpu_ms"] = median(bareTimes.cpuMs);
    state.counters["engine_cpu_ms"] = median(engineTimes.cpuMs);
    state.counters["bare_spread_pct"] = spreadPercent(bareTimes.wallMs);
    state.counters["engine_spread_pct"] = spreadPercent(engineTimes.wallMs);
    state.SetLabel(std::string(hevc ? "HEVC" : "H.264") + " 1920x1080 -> 1280x720 " +
                   bench::pixelFormatName(format));
    bench::reportPeakRss(state);
}

#define LUMOX_PIPELINE_CASE(name, codec, format) \
    BENCHMARK_CAPTURE(BM_Pipeline, name, codec, format)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
LUMOX_PIPELINE_CASE(h264_yuy2, Codec::kH264, PixelFormat::kYuy2);
LUMOX_PIPELINE_CASE(h264_rgb24, Codec::kH264, PixelFormat::kRgb24);
LUMOX_PIPELINE_CASE(h264_i420, Codec::kH264, PixelFormat::kI420);
LUMOX_PIPELINE_CASE(h264_argb32, Codec::kH264, PixelFormat::kArgb32);
LUMOX_PIPELINE_CASE(hevc_yuy2, Codec::kHevc, PixelFormat::kYuy2);
LUMOX_PIPELINE_CASE(hevc_rgb24, Codec::kHevc, PixelFormat::kRgb24);
LUMOX_PIPELINE_CASE(hevc_i420, Codec::kHevc, PixelFormat::kI420);
LUMOX_PIPELINE_CASE(hevc_argb32, Codec::kHevc, PixelFormat::kArgb32);
#undef LUMOX_PIPELINE_CASE

// The machine's memory bandwidth for scale: one copy of a 720p YUY2 frame
// (1.8 MiB, mostly in cache) and of 64 MiB (main memory).
void BM_Memcpy(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0));
    std::vector<std::uint8_t> from(size, 1);
    std::vector<std::uint8_t> to(size, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size));
    bench::reportPeakRss(state);
}
BENCHMARK(BM_Memcpy)
    ->Arg(kOutputWidth* kOutputHeight * 2)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
