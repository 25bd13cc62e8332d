// The whole receive pipeline side by side with a bare FFmpeg loop: the same
// elementary stream decoded and scaled into a camera frame in each output
// format, (a) by avcodec_send_packet / avcodec_receive_frame and sws_scale on
// one thread and (b) by the engine's VideoDecoder and FrameWriter into a real
// lumox-vcam in section mode that holds its frames. Pictures come at the
// stream's pace (one every 33 ms, as a phone sends them) or in a burst (the
// whole stream queued at once). The two sides run in turn in one process, so
// both see the same load. Beside them: the machine's memcpy bandwidth.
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
#include <thread>
#include <vector>

#include "bench_support.h"
#include "elementary_stream.h"
#include "held_camera.h"
#include "media/frame_sink.h"
#include "media/video_decoder.h"
#include "output/frame_writer.h"
#include "output/output_format.h"
#include "output/scaler_format.h"
#include "phone_streams.h"
#include "temp_config.h"

namespace lumox {
namespace {

using test::Bytes;

constexpr int kFrames = 60;      // two seconds at 30 pictures a second
constexpr int kRounds = 4;       // timed burst rounds of each side
constexpr int kPacedPasses = 2;  // paced passes over the stream
constexpr int kWarmUpUnits = 8;  // decoded once before the timing
constexpr double kMsPerS = 1000.0;
constexpr auto kPicturePeriod = std::chrono::microseconds(33'333);

// What is fed: phone-like H.264 (one slice, CABAC, ~10 Mbit/s at 1080p30)
// at three sizes, lumox-phone's own encoder at 1080p, and HEVC at 1080p.
enum class Source { kPhone1080, kLumoxPhone1080, kHevc1080, kPhone360, kPhone2160 };

struct SourceInfo {
    const char* name;
    int width, height;              // the stream's pictures
    int outputWidth, outputHeight;  // the camera's frame
};

SourceInfo info(Source source) {
    switch (source) {
    case Source::kPhone1080: return {"phone H.264", 1920, 1080, 1280, 720};
    case Source::kLumoxPhone1080: return {"lumox-phone H.264", 1920, 1080, 1280, 720};
    case Source::kHevc1080: return {"HEVC", 1920, 1080, 1280, 720};
    case Source::kPhone360: return {"phone H.264", 640, 360, 640, 360};
    case Source::kPhone2160: return {"phone H.264", 3840, 2160, 1920, 1080};
    }
    return {"?", 0, 0, 0, 0};
}

struct Stream {
    std::vector<Bytes> units;
    double megabitsPerSecond = 0.0;
};

// The streams, made on first use and kept for the process. The H.264 ones
// come from libavcodec (phone_streams.h); HEVC from the ffmpeg program
// (libx265 veryfast, zerolatency, 5 Mbit/s, wavefront rows).
const Stream& stream(Source source) {
    static test::TempDir dir;
    static std::map<Source, Stream> made;
    auto found = made.find(source);
    if (found != made.end()) return found->second;
    Stream& s = made[source];
    const SourceInfo i = info(source);
    if (source == Source::kHevc1080) {
        const Bytes bytes = test::makeStream(dir, "pipeline.hevc", "testsrc2=size=1920x1080:rate=30", kFrames,
                                             "libx265", "-preset veryfast -tune zerolatency -b:v 5M -g 60");
        if (!bytes.empty()) s.units = test::splitAccessUnits(bytes, true);
        std::size_t total = 0;
        for (const Bytes& unit : s.units) total += unit.size();
        if (!s.units.empty()) s.megabitsPerSecond = double(total) * 8.0 * 30.0 / double(s.units.size()) / 1e6;
        return s;
    }
    const auto encoder =
        source == Source::kLumoxPhone1080 ? bench::PhoneEncoder::kLumoxPhone : bench::PhoneEncoder::kPhone;
    bench::PhoneStream phone = bench::encodePhoneStream(encoder, i.width, i.height, kFrames);
    s.units = std::move(phone.units);
    s.megabitsPerSecond = phone.megabitsPerSecond;
    return s;
}

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
double processCpuSeconds() { return seconds(CLOCK_PROCESS_CPUTIME_ID); }
double threadCpuSeconds() { return seconds(CLOCK_THREAD_CPUTIME_ID); }
double wallSeconds() { return seconds(CLOCK_MONOTONIC); }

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
    const double start = wallSeconds();
    round();
    return RoundTime{(wallSeconds() - start) * kMsPerS / pictures, (processCpuSeconds() - cpu) * kMsPerS / pictures};
}

// One paced picture of the bare loop.
struct BareStep {
    double decodeMs = 0.0;
    double convertMs = 0.0;
    double cpuMs = 0.0;
    bool picture = false;
};

// (a) The bare loop: one single-threaded decoder and one scaler into a plain
// buffer of the output format. The packets are made once, padded and
// reference-counted, so sending one copies nothing.
class BarePipeline {
public:
    BarePipeline(Source source, PixelFormat format, const std::vector<Bytes>& units)
        : format_(scalerFormat(format)), width_(info(source).outputWidth), height_(info(source).outputHeight) {
        const bool hevc = source == Source::kHevc1080;
        const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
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
        const int size = av_image_get_buffer_size(format_, width_, height_, 1);
        if (size <= 0) return;
        output_.resize(std::size_t(size));
        if (av_image_fill_arrays(planes_, strides_, output_.data(), format_, width_, height_, 1) < 0) return;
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
        for (std::size_t i = 0; i < count && i < packets_.size(); ++i) pictures += step(i).picture ? 1 : 0;
        return pictures;
    }

    // Decodes and scales packet `i`, timing the two apart.
    BareStep step(std::size_t i) {
        BareStep result;
        const double cpu = threadCpuSeconds();
        const double start = wallSeconds();
        if (i >= packets_.size() || avcodec_send_packet(context_, packets_[i]) != 0) return result;
        const bool received = avcodec_receive_frame(context_, frame_) == 0;
        const double decoded = wallSeconds();
        if (received) {
            scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                           width_, height_, format_, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
            if (scaler_) {
                sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes_, strides_);
                result.picture = true;
            }
            av_frame_unref(frame_);
        }
        const double end = wallSeconds();
        result.decodeMs = (decoded - start) * kMsPerS;
        result.convertMs = (end - decoded) * kMsPerS;
        result.cpuMs = (threadCpuSeconds() - cpu) * kMsPerS;
        return result;
    }

private:
    AVPixelFormat format_;
    int width_;
    int height_;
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
// wait until the writer has handled its last picture. It notes when the
// decoder's thread began the packet (OnFrameTiming), had decoded it
// (OnPacketsWaiting) and was done with the picture (after OnFrameDecoded):
// with one picture in flight at a time (paced), the engine's picture time
// splits into the decoder thread's wake-up, the decoding, the writer's part
// and the wake-up of the waiting benchmark thread.
class CountingSink : public FrameSink {
public:
    explicit CountingSink(FrameSink& next) : next_(next) {}
    void OnFrameTiming(float stamp) override {
        began = wallSeconds();
        next_.OnFrameTiming(stamp);
    }
    void OnPacketsWaiting(bool waiting) override {
        decoded = wallSeconds();
        next_.OnPacketsWaiting(waiting);
    }
    void OnFrameDecoded(bool clearOnly, float stamp) override {
        next_.OnFrameDecoded(clearOnly, stamp);
        done = wallSeconds();
        reports.add(clearOnly);
    }

    bench::ReportCounter reports;
    // Written by the decoder's thread before the report is counted, read
    // after waiting for it.
    double began = 0.0;
    double decoded = 0.0;
    double done = 0.0;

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
    if (values.empty()) return 0.0;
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

enum class Feed { kPaced, kBurst };

// One source into one output format, fed at the stream's pace or in a burst.
// The iteration is the whole comparison, after a warm-up of each side:
// - burst: kRounds rounds of the bare loop and the engine in turn, each over
//   the whole stream queued at once; the counters are the medians per picture;
// - paced: kPacedPasses passes over the stream, one picture every 33 ms, each
//   picture through the bare loop and then the engine (in the other order
//   every other picture); the counters are the medians over the pictures.
void BM_Pipeline(benchmark::State& state, Source source, PixelFormat format, Feed feed) {
    const Stream& s = stream(source);
    const std::vector<Bytes>& units = s.units;
    if (units.size() != std::size_t(kFrames)) {
        state.SkipWithError("the stream could not be made (libx264, libx265 or the ffmpeg program missing)");
        return;
    }
    const SourceInfo i = info(source);
    BarePipeline bare(source, format, units);
    if (!bare.valid()) {
        state.SkipWithError("the bare decoder or scaler could not be made");
        return;
    }

    bench::HeldCamera camera(i.outputWidth, i.outputHeight, format);
    FrameWriter& writer = camera.writer;
    CountingSink sink(writer);
    if (const std::string error = camera.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    VideoDecoder::Options options;
    options.hevc = source == Source::kHevc1080;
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
    // A burst is queued as far as the decoder's packet ring holds it (a 4K
    // stream of two seconds does not fit at once): a packet that would not
    // fit waits until enough of those before it have been decoded.
    std::vector<std::size_t> queuedSizes;  // of every packet enqueued, in order
    std::size_t queuedBytes = 0;           // of those not yet reported
    std::uint64_t released = 0;            // packets whose bytes left queuedBytes
    auto engineRound = [&](std::size_t first, std::size_t count) {
        for (std::size_t u = first; u < first + count && !stalled; ++u) {
            while (queuedBytes + units[u].size() > VideoDecoder::kRingCapacity && !stalled) {
                stalled = !sink.reports.waitFor(released + 1, std::chrono::seconds(60));
                queuedBytes -= queuedSizes[released++];
            }
            decoder->Enqueue(stamp += 1.0f, units[u].data(), units[u].size());
            queuedSizes.push_back(units[u].size());
            queuedBytes += units[u].size();
            ++expected;
        }
        stalled = stalled || !sink.reports.waitFor(expected, std::chrono::seconds(60));
        for (; released < expected; ++released) queuedBytes -= queuedSizes[released];
        writer.drain();  // the last picture written, not just handed on
    };

    SideTimes bareTimes;
    SideTimes engineTimes;
    std::vector<double> bareDecodeMs;
    std::vector<double> bareConvertMs;
    // The engine's paced picture in parts (CountingSink).
    std::vector<double> engineWakeMs;
    std::vector<double> engineDecodeMs;
    std::vector<double> engineWriteMs;
    std::vector<double> engineReturnMs;
    std::int64_t barePictures = 0;
    for (auto _ : state) {
        barePictures += bare.run(kWarmUpUnits);
        engineRound(0, kWarmUpUnits);
        if (feed == Feed::kBurst) {
            for (int round = 0; round < kRounds && !stalled; ++round) {
                bareTimes.add(timeRound(kFrames, [&] { barePictures += bare.run(units.size()); }));
                engineTimes.add(timeRound(kFrames, [&] { engineRound(0, units.size()); }));
            }
            continue;
        }
        auto next = std::chrono::steady_clock::now();
        for (int pass = 0; pass < kPacedPasses && !stalled; ++pass) {
            for (std::size_t u = 0; u < units.size() && !stalled; ++u) {
                next += kPicturePeriod;
                auto bareStep = [&] {
                    const BareStep step = bare.step(u);
                    barePictures += step.picture ? 1 : 0;
                    bareDecodeMs.push_back(step.decodeMs);
                    bareConvertMs.push_back(step.convertMs);
                    bareTimes.add(RoundTime{step.decodeMs + step.convertMs, step.cpuMs});
                };
                auto engineStep = [&] {
                    double enqueued = 0.0;
                    double returned = 0.0;
                    engineTimes.add(timeRound(1, [&] {
                        enqueued = wallSeconds();
                        engineRound(u, 1);
                        returned = wallSeconds();
                    }));
                    engineWakeMs.push_back((sink.began - enqueued) * kMsPerS);
                    engineDecodeMs.push_back((sink.decoded - sink.began) * kMsPerS);
                    engineWriteMs.push_back((sink.done - sink.decoded) * kMsPerS);
                    engineReturnMs.push_back((returned - sink.done) * kMsPerS);
                };
                if (u % 2) {
                    engineStep();
                    bareStep();
                } else {
                    bareStep();
                    engineStep();
                }
                std::this_thread::sleep_until(next);
            }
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
    const double bareCpuMs = median(bareTimes.cpuMs);
    const double engineCpuMs = median(engineTimes.cpuMs);
    state.counters["bare_ms"] = bareMs;
    state.counters["engine_ms"] = engineMs;
    state.counters["ratio"] = bareMs > 0.0 ? engineMs / bareMs : 0.0;
    state.counters["bare_cpu_ms"] = bareCpuMs;
    state.counters["engine_cpu_ms"] = engineCpuMs;
    state.counters["cpu_ratio"] = bareCpuMs > 0.0 ? engineCpuMs / bareCpuMs : 0.0;
    state.counters["bare_spread_pct"] = spreadPercent(bareTimes.wallMs);
    state.counters["engine_spread_pct"] = spreadPercent(engineTimes.wallMs);
    state.counters["stream_Mbps"] = s.megabitsPerSecond;
    if (feed == Feed::kPaced) {
        // The goal: no more than the decoding and half of the bare conversion.
        const double decodeMs = median(bareDecodeMs);
        const double convertMs = median(bareConvertMs);
        const double goalMs = decodeMs + convertMs / 2.0;
        state.counters["bare_decode_ms"] = decodeMs;
        state.counters["bare_convert_ms"] = convertMs;
        state.counters["goal_ms"] = goalMs;
        state.counters["engine_vs_goal"] = goalMs > 0.0 ? engineMs / goalMs : 0.0;
        state.counters["engine_wake_ms"] = median(engineWakeMs);
        state.counters["engine_decode_ms"] = median(engineDecodeMs);
        state.counters["engine_write_ms"] = median(engineWriteMs);
        state.counters["engine_return_ms"] = median(engineReturnMs);
    }
    state.SetLabel(std::string(feed == Feed::kPaced ? "paced " : "burst ") + i.name + " " + std::to_string(i.width) +
                   "x" + std::to_string(i.height) + " -> " + std::to_string(i.outputWidth) + "x" +
                   std::to_string(i.outputHeight) + " " + bench::pixelFormatName(format));
    bench::reportPeakRss(state);
}

#define LUMOX_PIPELINE_CASE(name, source, format, feed)        \
    BENCHMARK_CAPTURE(BM_Pipeline, name, source, format, feed) \
        ->Iterations(1)                                        \
        ->Unit(benchmark::kMillisecond)                        \
        ->UseRealTime()
#define LUMOX_PIPELINE_FORMATS(name, source, feed)                        \
    LUMOX_PIPELINE_CASE(name##_yuy2, source, PixelFormat::kYuy2, feed);   \
    LUMOX_PIPELINE_CASE(name##_rgb24, source, PixelFormat::kRgb24, feed); \
    LUMOX_PIPELINE_CASE(name##_i420, source, PixelFormat::kI420, feed);   \
    LUMOX_PIPELINE_CASE(name##_argb32, source, PixelFormat::kArgb32, feed)
LUMOX_PIPELINE_FORMATS(paced_phone_1080p, Source::kPhone1080, Feed::kPaced);
LUMOX_PIPELINE_FORMATS(paced_lumoxphone_1080p, Source::kLumoxPhone1080, Feed::kPaced);
LUMOX_PIPELINE_FORMATS(paced_hevc_1080p, Source::kHevc1080, Feed::kPaced);
LUMOX_PIPELINE_CASE(paced_phone_360p_yuy2, Source::kPhone360, PixelFormat::kYuy2, Feed::kPaced);
LUMOX_PIPELINE_CASE(paced_phone_2160p_yuy2, Source::kPhone2160, PixelFormat::kYuy2, Feed::kPaced);
LUMOX_PIPELINE_FORMATS(burst_phone_1080p, Source::kPhone1080, Feed::kBurst);
LUMOX_PIPELINE_FORMATS(burst_lumoxphone_1080p, Source::kLumoxPhone1080, Feed::kBurst);
LUMOX_PIPELINE_FORMATS(burst_hevc_1080p, Source::kHevc1080, Feed::kBurst);
LUMOX_PIPELINE_CASE(burst_phone_360p_yuy2, Source::kPhone360, PixelFormat::kYuy2, Feed::kBurst);
LUMOX_PIPELINE_CASE(burst_phone_2160p_yuy2, Source::kPhone2160, PixelFormat::kYuy2, Feed::kBurst);
#undef LUMOX_PIPELINE_FORMATS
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
BENCHMARK(BM_Memcpy)->Arg(1280 * 720 * 2)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
