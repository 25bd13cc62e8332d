// The video decoder's throughput: a 1280x720 H.264 stream, made once with the
// ffmpeg program, split into access units and fed through Enqueue as the link
// does; the sink frees each picture as the frame writer would.
#include "media/video_decoder.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "elementary_stream.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "temp_config.h"

namespace lumox {
namespace {

using test::Bytes;

// Frees each ready slot at once and counts what the decoder reported.
class FreeingSink : public FrameSink {
public:
    explicit FreeingSink(DecodedFramePair& pair) : pair_(pair) {}
    void OnFrameTiming(float) override {}
    void OnFrameDecoded(bool clearOnly, float) override {
        if (!clearOnly) {
            while (ReadyFrame taken = pair_.takeReady()) {}
        }
        reports.add(clearOnly);
    }

    bench::ReportCounter reports;

private:
    DecodedFramePair& pair_;
};

constexpr int kFrames = 120;  // four seconds at 30 pictures a second

// The streams, made on first use and kept for the process: a low-latency
// encoding with four slices a picture (which the decoder's slice threads
// share) and the same with one slice a picture. The slice counts are fixed so
// the figures do not depend on the cores of the machine that encoded.
const std::vector<Bytes>& stream(const std::string& kind) {
    static test::TempDir dir;
    static std::map<std::string, std::vector<Bytes>> made;
    auto found = made.find(kind);
    if (found != made.end()) return found->second;
    const std::string arguments = kind == "one_slice"
                                      ? "-preset veryfast -tune zerolatency -b:v 6M -g 60 -threads 1"
                                      : "-preset veryfast -tune zerolatency -b:v 6M -g 60 -threads 4";
    const Bytes bytes =
        test::makeStream(dir, kind + ".h264", "testsrc2=size=1280x720:rate=30", kFrames, "libx264", arguments);
    return made[kind] = bytes.empty() ? std::vector<Bytes>{} : test::splitAccessUnits(bytes, false);
}

std::int64_t totalBytes(const std::vector<Bytes>& units) {
    std::int64_t n = 0;
    for (const Bytes& u : units) n += std::int64_t(u.size());
    return n;
}

// Burst: each iteration enqueues the whole stream at once (the ring holds it)
// and waits until every access unit has been decoded. The stream starts with
// an IDR picture, so one decoder is reused from iteration to iteration.
void BM_DecodeBurst(benchmark::State& state, const std::string& kind) {
    const std::vector<Bytes>& units = stream(kind);
    if (units.size() != std::size_t(kFrames)) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    test::TempConfigHome config;
    DecodedFramePair pair;
    FreeingSink sink(pair);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    if (!decoder) {
        state.SkipWithError("no decoder");
        return;
    }
    std::uint64_t expected = 0;
    float stamp = 0.0f;
    for (auto _ : state) {
        for (const Bytes& unit : units) decoder->Enqueue(stamp += 1.0f, unit.data(), unit.size());
        expected += units.size();
        if (!sink.reports.waitFor(expected, std::chrono::seconds(30))) {
            state.SkipWithError("the decoder stalled");
            break;
        }
    }
    if (sink.reports.pictures() != expected) state.SkipWithError("some access units gave no picture");
    state.SetItemsProcessed(state.iterations() * std::int64_t(units.size()));
    state.SetBytesProcessed(state.iterations() * totalBytes(units));
    state.counters["pictures_per_s"] =
        benchmark::Counter(double(state.iterations() * units.size()), benchmark::Counter::kIsRate);
    state.counters["stream_KiB"] = double(totalBytes(units)) / 1024.0;
    bench::reportPeakRss(state);
}

// Paced: one access unit at a time, waiting for its picture, as a live stream
// arrives; the time per iteration is the decode latency of one picture.
void BM_DecodeOneAtATime(benchmark::State& state, const std::string& kind) {
    const std::vector<Bytes>& units = stream(kind);
    if (units.size() != std::size_t(kFrames)) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    test::TempConfigHome config;
    DecodedFramePair pair;
    FreeingSink sink(pair);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    if (!decoder) {
        state.SkipWithError("no decoder");
        return;
    }
    std::uint64_t expected = 0;
    std::size_t next = 0;
    float stamp = 0.0f;
    for (auto _ : state) {
        const Bytes& unit = units[next];
        next = (next + 1) % units.size();
        decoder->Enqueue(stamp += 1.0f, unit.data(), unit.size());
        if (!sink.reports.waitFor(++expected, std::chrono::seconds(30))) {
            state.SkipWithError("the decoder stalled");
            break;
        }
    }
    if (sink.reports.pictures() != expected) state.SkipWithError("some access units gave no picture");
    state.SetItemsProcessed(state.iterations());
    bench::reportPeakRss(state);
}

BENCHMARK_CAPTURE(BM_DecodeBurst, four_slices, std::string("four_slices"))
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeBurst, one_slice, std::string("one_slice"))
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeOneAtATime, four_slices, std::string("four_slices"))
    ->Iterations(480)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeOneAtATime, one_slice, std::string("one_slice"))
    ->Iterations(480)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
