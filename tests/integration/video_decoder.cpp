#include "media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "elementary_stream.h"
#include "failing_allocations.h"
#include "media/decoded_frame_pair.h"
#include "decoded_frame_pair_probe.h"
#include "media/frame_sink.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

// Plays the frame writer: takes each ready slot inside OnFrameDecoded, records
// what it holds and frees it. Can hold the decoder thread in OnFrameTiming.
class FrameRecorder : public FrameSink {
public:
    struct Result {
        bool clearOnly = true;
        float stamp = 0;
        bool slotFound = false;  // a ready slot carried the reported stamp
        bool bothFree = false;   // both slots were free when nothing was decoded
        int width = 0, height = 0, format = -1;
        std::string md5;
    };

    explicit FrameRecorder(DecodedFramePair& pair) : pair_(pair) {}

    void OnFrameTiming(float packetStamp) override {
        std::unique_lock lock(mutex_);
        timings_.push_back(packetStamp);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
    }

    void OnFrameDecoded(bool clearOnly, float packetStamp) override {
        Result result;
        result.clearOnly = clearOnly;
        result.stamp = packetStamp;
        if (clearOnly) {
            result.bothFree = DecodedFramePairProbe::state(pair_, 0) == SlotState::kFree &&
                              DecodedFramePairProbe::state(pair_, 1) == SlotState::kFree;
        } else {
            // The ready slot that carries the reported stamp, if either does.
            ReadyFrame first = pair_.takeReady();
            ReadyFrame second = first && first.stamp() != packetStamp ? pair_.takeReady() : ReadyFrame();
            const ReadyFrame& taken = second ? second : first;
            if (taken && taken.stamp() == packetStamp) {
                result.slotFound = true;
                result.width = taken.frame()->width;
                result.height = taken.frame()->height;
                result.format = taken.frame()->format;
                result.md5 = test::frameMd5(taken.frame());
            }
        }
        std::lock_guard lock(mutex_);
        results_.push_back(result);
        changed_.notify_all();
    }

    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    bool waitForTimings(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return timings_.size() >= count; });
    }
    bool waitForResults(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return results_.size() >= count; });
    }
    std::vector<Result> results() {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<float> timings() {
        std::lock_guard lock(mutex_);
        return timings_;
    }

private:
    DecodedFramePair& pair_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    std::vector<float> timings_;
    std::vector<Result> results_;
};

float stampOf(std::size_t i) { return 1.0f + float(i) * 0.25f; }

struct Stream {
    std::string file;
    std::vector<Bytes> units;
    std::vector<std::string> md5s;  // ffmpeg's own decode, in output order
};

class VideoDecoderTest : public ::testing::Test {
protected:
    Stream makeStream(const std::string& name, const std::string& source, int frames, const std::string& encoder,
                      const std::string& arguments) {
        Stream s;
        s.file = dir.file(name);
        const Bytes bytes = test::makeStream(dir, name, source, frames, encoder, arguments);
        EXPECT_FALSE(bytes.empty()) << "ffmpeg could not make " << name;
        s.units = test::splitAccessUnits(bytes, encoder == "libx265");
        s.md5s = test::referenceFrameMd5s(s.file);
        return s;
    }
    Stream h264(int frames = 20) {
        return makeStream("small.h264", "testsrc=size=320x240:rate=30", frames, "libx264", "-tune zerolatency");
    }

    void enqueueAll(VideoDecoder& decoder, const std::vector<Bytes>& units, std::size_t firstIndex = 0) {
        for (std::size_t i = 0; i < units.size(); ++i)
            decoder.Enqueue(stampOf(firstIndex + i), units[i].data(), units[i].size());
    }

    // Every packet decoded to its own picture: the reference's, in its slot,
    // with the packet's stamp.
    void expectPictures(const std::vector<FrameRecorder::Result>& results, std::size_t first,
                        const std::vector<std::string>& md5s, std::size_t firstStamp, int width, int height) {
        ASSERT_GE(results.size(), first + md5s.size());
        for (std::size_t i = 0; i < md5s.size(); ++i) {
            const auto& r = results[first + i];
            SCOPED_TRACE("picture " + std::to_string(i));
            EXPECT_FALSE(r.clearOnly);
            EXPECT_TRUE(r.slotFound);
            EXPECT_EQ(r.stamp, stampOf(firstStamp + i));
            EXPECT_EQ(r.width, width);
            EXPECT_EQ(r.height, height);
            EXPECT_EQ(r.format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(r.md5, md5s[i]);
        }
    }

    test::TempConfigHome config;
    test::TempDir dir;
    DecodedFramePair pair;
    FrameRecorder sink{pair};
};

TEST_F(VideoDecoderTest, H264DecodesEveryPacketToTheReferencePicture) {
    const Stream s = h264();
    ASSERT_EQ(s.units.size(), 20u);
    ASSERT_EQ(s.md5s.size(), 20u);

    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->isH264());
    EXPECT_EQ(decoder->codecId(), 27);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForResults(20));

    expectPictures(sink.results(), 0, s.md5s, 0, 320, 240);
    const auto timings = sink.timings();
    ASSERT_EQ(timings.size(), 20u);
    for (std::size_t i = 0; i < timings.size(); ++i) EXPECT_EQ(timings[i], stampOf(i));
    EXPECT_EQ(test::storedFailure(""), "");
}

TEST_F(VideoDecoderTest, HevcDecodesInSoftware) {
    const Stream s = makeStream("small.hevc", "testsrc=size=352x288:rate=30", 12, "libx265", "-tune zerolatency");
    ASSERT_EQ(s.units.size(), 12u);
    ASSERT_EQ(s.md5s.size(), 12u);

    VideoDecoder::Options options;
    options.hevc = true;
    auto decoder = VideoDecoder::Create(pair, sink, options);
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(decoder->isH264());
    EXPECT_EQ(decoder->codecId(), 173);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForResults(12));
    expectPictures(sink.results(), 0, s.md5s, 0, 352, 288);
}

TEST_F(VideoDecoderTest, HardwareHevcFailsCleanlyWithoutADevice) {
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a GPU device node";
    EXPECT_EQ(VideoDecoder::Create(pair, sink, true), nullptr);
    // The engine's retry: an H.264 software decoder.
    auto retry = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isH264());
}

// Pictures the decoder holds back for reordering come out of later receives,
// carrying the stamp of the packet being decoded then; the receives that give
// nothing record nothing and leave both slots free.
TEST_F(VideoDecoderTest, HeldBackPicturesArriveWithLaterStamps) {
    const Stream s = makeStream("bframes.h264", "testsrc=size=320x240:rate=30", 20, "libx264", "-bf 2 -g 30");
    ASSERT_EQ(s.units.size(), 20u);
    ASSERT_EQ(s.md5s.size(), 20u);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForResults(20));

    const auto results = sink.results();
    std::size_t held = 0;
    while (held < results.size() && results[held].clearOnly) {
        EXPECT_TRUE(results[held].bothFree);
        ++held;
    }
    ASSERT_GE(held, 1u);
    ASSERT_LT(held, 20u);
    // One picture per later packet, in display order, never flushed at the end.
    expectPictures(results, held,
                   std::vector<std::string>(s.md5s.begin(), s.md5s.begin() + std::ptrdiff_t(20 - held)), held, 320,
                   240);
    EXPECT_EQ(test::storedFailure(""), "");
}

// Packets whose bytes wrap around the end of the ring are decoded from
// contiguous copies: a small ring, many packets, each packet decoded before the
// next arrives so the write offset walks around the ring again and again.
TEST_F(VideoDecoderTest, PacketsWrappingTheRingDecodeExactly) {
    const Stream s = h264();
    ASSERT_EQ(s.units.size(), 20u);
    std::size_t largest = 0;
    for (const auto& u : s.units) largest = std::max(largest, u.size());

    VideoDecoder::Options options;
    options.ringCapacity = std::uint32_t(largest + largest / 2 + 7);
    auto decoder = VideoDecoder::Create(pair, sink, options);
    ASSERT_TRUE(decoder);

    const int rounds = 8;
    std::uint32_t write = 0;
    int wraps = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < s.units.size(); ++i) {
            const std::size_t n = std::size_t(round) * s.units.size() + i;
            const auto& u = s.units[i];
            if (write + u.size() > options.ringCapacity) ++wraps;
            write = std::uint32_t((write + u.size()) % options.ringCapacity);
            decoder->Enqueue(stampOf(n), u.data(), u.size());
            ASSERT_TRUE(sink.waitForResults(n + 1));
        }
    }
    EXPECT_GE(wraps, 10);
    const auto results = sink.results();
    for (int round = 0; round < rounds; ++round)
        expectPictures(results, std::size_t(round) * 20, s.md5s, std::size_t(round) * 20, 320, 240);
    EXPECT_EQ(test::storedFailure(""), "");
}

// The full 7,000,000-byte ring with pictures of about a megabyte each:
// the write offset passes the end of the block at least twice.
TEST_F(VideoDecoderTest, LargePacketsWrapTheFullRing) {
    const Stream s = makeStream("large.h264", "testsrc=size=1280x720:rate=30,noise=alls=60:allf=t", 16, "libx264",
                                "-preset ultrafast -qp 0");
    ASSERT_EQ(s.units.size(), 16u);
    std::size_t total = 0;
    for (const auto& u : s.units) total += u.size();
    ASSERT_GT(total, 2 * std::size_t(VideoDecoder::kRingCapacity));
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        decoder->Enqueue(stampOf(i), s.units[i].data(), s.units[i].size());
        ASSERT_TRUE(sink.waitForResults(i + 1));
    }
    expectPictures(sink.results(), 0, s.md5s, 0, 1280, 720);
}

// While the decoder is busy the ring fills; a packet larger than the free space
// is dropped and recorded with its size and the free bytes, everything accepted
// before it still decodes, and later packets are accepted again.
TEST_F(VideoDecoderTest, FullRingDropsOnlyThePacketThatDoesNotFit) {
    const Stream s = h264();
    ASSERT_EQ(s.units.size(), 20u);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);

    sink.hold(true);
    decoder->Enqueue(stampOf(0), s.units[0].data(), s.units[0].size());
    ASSERT_TRUE(sink.waitForTimings(1));  // packet 0 has left the ring
    std::size_t used = 0;
    for (std::size_t i = 1; i < 20; ++i) {
        decoder->Enqueue(stampOf(i), s.units[i].data(), s.units[i].size());
        used += s.units[i].size();
    }
    // Zeros hold no start code: the decoder finds nothing in them.
    const std::size_t fillerSize = VideoDecoder::kRingCapacity - used - 100;
    const Bytes filler(fillerSize, 0);
    decoder->Enqueue(stampOf(20), filler.data(), filler.size());
    const Bytes oversize(101, 0);
    decoder->Enqueue(stampOf(21), oversize.data(), oversize.size());
    EXPECT_EQ(test::storedFailure(""), "we:sd.L101.F100:153");
    test::clearStoredFailure();
    const Bytes exact(100, 0);  // exactly the free space still fits
    decoder->Enqueue(stampOf(21), exact.data(), exact.size());
    sink.hold(false);

    ASSERT_TRUE(sink.waitForResults(22));
    expectPictures(sink.results(), 0, s.md5s, 0, 320, 240);
    EXPECT_TRUE(sink.results()[20].clearOnly);

    // Space is free again: the stream decodes once more.
    enqueueAll(*decoder, s.units, 22);
    ASSERT_TRUE(sink.waitForResults(42));
    expectPictures(sink.results(), 22, s.md5s, 22, 320, 240);
    EXPECT_EQ(sink.timings().size(), 42u);
    EXPECT_EQ(test::storedFailure(""), "");
}

// Empty packets take no ring space; the entry queue has a bound of its own.
TEST_F(VideoDecoderTest, EntryQueueIsBounded) {
    const Stream s = h264(2);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    sink.hold(true);
    decoder->Enqueue(stampOf(0), s.units[0].data(), s.units[0].size());
    ASSERT_TRUE(sink.waitForTimings(1));
    const std::uint8_t zero = 0;
    for (std::uint32_t i = 0; i < VideoDecoder::kMaxQueuedPackets; ++i) decoder->Enqueue(1.0f, &zero, 1);
    EXPECT_EQ(test::storedFailure(""), "");
    decoder->Enqueue(1.0f, &zero, 1);
    EXPECT_EQ(test::storedFailure(""),
              "we:sd.L1.F" + std::to_string(VideoDecoder::kRingCapacity - 8192) + ".Q8192:153");
    sink.hold(false);
    ASSERT_TRUE(sink.waitForResults(1 + VideoDecoder::kMaxQueuedPackets));
    EXPECT_FALSE(sink.results()[0].clearOnly);
}

struct BadInput {
    const char* name;
    std::vector<Bytes> (*packets)(const std::vector<Bytes>& good);
    const char* record;   // the failure record expected, "" for none
    std::size_t decoded;  // packets that reach the decoder
};

std::vector<Bytes> randomBytes(const std::vector<Bytes>&) {
    std::mt19937 random(7);
    std::vector<Bytes> packets;
    for (std::size_t size : {1u, 17u, 1000u, 65536u}) {
        Bytes p(size);
        for (auto& b : p) b = std::uint8_t(random());
        packets.push_back(p);
    }
    return packets;
}

// Start codes followed by random NAL units of every type, parameter sets included.
std::vector<Bytes> randomNalUnits(const std::vector<Bytes>&) {
    std::mt19937 random(11);
    std::vector<Bytes> packets;
    for (int type = 1; type < 24; ++type) {
        Bytes p = {0, 0, 0, 1, std::uint8_t(0x60 | type)};
        for (int i = 0; i < 300; ++i) p.push_back(std::uint8_t(random()));
        packets.push_back(p);
    }
    return packets;
}

std::vector<Bytes> emptyPacket(const std::vector<Bytes>&) { return {Bytes{}}; }

std::vector<Bytes> withoutParameterSets(const std::vector<Bytes>& good) {
    return std::vector<Bytes>(good.begin() + 1, good.begin() + 6);
}

std::vector<Bytes> truncatedPictures(const std::vector<Bytes>& good) {
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < 4; ++i)
        packets.emplace_back(good[i].begin(), good[i].begin() + std::ptrdiff_t(good[i].size() / 2));
    return packets;
}

std::vector<Bytes> tooLargeForTheRing(const std::vector<Bytes>&) {
    return {Bytes(VideoDecoder::kRingCapacity + 1, 0)};
}

const BadInput kBadInputs[] = {
    {"random bytes", randomBytes, "", 4},
    {"random NAL units", randomNalUnits, "", 23},
    {"empty packet", emptyPacket, "we:sd:206", 1},
    {"no parameter sets", withoutParameterSets, "", 5},
    {"truncated pictures", truncatedPictures, "", 4},
    {"larger than the ring", tooLargeForTheRing, "we:sd.L7000001.F7000000:153", 0},
};

// Bad packets are answered per packet (a recorded failure or no picture), never
// stop the decoder thread, and a good stream that follows decodes exactly.
TEST_F(VideoDecoderTest, BadInputIsSurvived) {
    const Stream s = h264();
    ASSERT_EQ(s.units.size(), 20u);
    for (const BadInput& bad : kBadInputs) {
        SCOPED_TRACE(bad.name);
        test::clearStoredFailure();
        pair.reset();
        FrameRecorder recorder(pair);
        auto decoder = VideoDecoder::Create(pair, recorder, false);
        ASSERT_TRUE(decoder);
        const auto packets = bad.packets(s.units);
        for (const auto& p : packets) decoder->Enqueue(0.5f, p.data(), p.size());
        for (std::size_t i = 0; i < s.units.size(); ++i)
            decoder->Enqueue(stampOf(i), s.units[i].data(), s.units[i].size());
        ASSERT_TRUE(recorder.waitForResults(bad.decoded + 20));
        EXPECT_EQ(recorder.timings().size(), bad.decoded + 20);
        const auto results = recorder.results();
        for (std::size_t i = 0; i < bad.decoded; ++i) EXPECT_EQ(results[i].stamp, 0.5f);
        expectPictures(results, bad.decoded, s.md5s, 0, 320, 240);
        EXPECT_EQ(test::storedFailure(""), bad.record);
    }
}

// A slot whose frame could not be allocated is chosen first while free; the
// decoder then has nowhere to put a picture and reports none.
TEST_F(VideoDecoderTest, SlotWithoutAFrameGivesNoPictures) {
    const Stream s = h264(3);
    av_frame_free(&DecodedFramePairProbe::frame(pair, 0));
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForResults(3));
    for (const auto& r : sink.results()) EXPECT_TRUE(r.clearOnly);
    EXPECT_EQ(test::storedFailure(""), "we:sd:232");
}

// Each allocation the decoder cannot work without fails in turn: no decoder,
// the failure recorded, nothing leaked; the next decoder is made and decodes.
TEST_F(VideoDecoderTest, AllocationFailuresMakeNoDecoderAndAreRecorded) {
    using test::Allocation;
    struct Case {
        const char* name;
        Allocation kind;
        std::size_t arrayBytes;
        const char* record;
    };
    VideoDecoder::Options options;
    options.ringCapacity = 1'000'003;  // a size no other array of the decoder has
    const std::vector<Case> cases = {
        {"packet ring", Allocation::kPages, options.ringCapacity, "we:sd:41"},
        {"packet buffer", Allocation::kPages, options.ringCapacity + AV_INPUT_BUFFER_PADDING_SIZE, "we:sd:43"},
        {"spare frame", Allocation::kFrame, 0, "we:sd:44"},
        {"codec context", Allocation::kCodecContext, 0, "we:sd:42"},
        {"packet", Allocation::kPacket, 0, "we:sd:43"},
    };
    const Stream s = h264(2);
    std::size_t decoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!test::FailingAllocations::canFail(c.kind)) continue;
        test::clearStoredFailure();
        {
            test::FailingAllocations failing(c.kind, 0, 1, c.arrayBytes);
            EXPECT_EQ(VideoDecoder::Create(pair, sink, options), nullptr);
            EXPECT_EQ(failing.failed(), 1);
        }
        EXPECT_EQ(test::storedFailure(""), c.record);
        auto decoder = VideoDecoder::Create(pair, sink, options);
        ASSERT_TRUE(decoder);
        enqueueAll(*decoder, s.units);
        decoded += s.units.size();
        ASSERT_TRUE(sink.waitForResults(decoded));
        EXPECT_FALSE(sink.results().back().clearOnly);
    }
}

// Every frame and packet allocation from the start of a decoder on, also
// those inside the codec while it decodes, fails in turn: never a crash, and a
// report for every packet handed over.
TEST_F(VideoDecoderTest, AnyFrameOrPacketAllocationMayFail) {
    using test::Allocation;
    const Stream s = h264(3);
    std::size_t results = 0;
    for (const Allocation kind : {Allocation::kFrame, Allocation::kPacket}) {
        for (int skip = 0;; ++skip) {
            SCOPED_TRACE(testing::Message() << (kind == Allocation::kFrame ? "frame" : "packet") << " " << skip);
            test::FailingAllocations failing(kind, skip);
            auto decoder = VideoDecoder::Create(pair, sink, false);
            if (decoder) {
                enqueueAll(*decoder, s.units);
                results += s.units.size();
                ASSERT_TRUE(sink.waitForResults(results));
                decoder.reset();
            }
            if (failing.failed() == 0) break;  // every call of this kind has had its turn
            ASSERT_LT(skip, 200);
        }
    }
}

TEST_F(VideoDecoderTest, DestroyWhileWaitingForPacketsReturns) {
    for (int i = 0; i < 20; ++i) {
        auto decoder = VideoDecoder::Create(pair, sink, false);
        ASSERT_TRUE(decoder);
        if (i % 2) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(sink.results().empty());
}

// Destroying a decoder that is busy ends after the packet in hand; packets still
// queued are discarded with the ring.
TEST_F(VideoDecoderTest, DestroyDiscardsQueuedPackets) {
    const Stream s = h264();
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    sink.hold(true);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForTimings(1));
    auto destroyed = std::async(std::launch::async, [&] { decoder.reset(); });
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);  // held in the sink
    sink.hold(false);
    destroyed.get();
    EXPECT_EQ(sink.timings().size(), 1u);
    EXPECT_EQ(sink.results().size(), 1u);
}

// The link ended: ReleaseMemory drops what is queued (after the packet in
// hand) and closes the codec; the decoder that stays decodes the next stream
// from its start as a new one would.
TEST_F(VideoDecoderTest, ReleaseMemoryDropsTheQueueAndTheNextStreamDecodesExactly) {
    const Stream s = h264();
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    sink.hold(true);
    enqueueAll(*decoder, s.units);
    ASSERT_TRUE(sink.waitForTimings(1));
    decoder->ReleaseMemory();
    sink.hold(false);
    ASSERT_TRUE(sink.waitForResults(1));

    enqueueAll(*decoder, s.units, s.units.size());
    ASSERT_TRUE(sink.waitForResults(1 + s.units.size()));
    expectPictures(sink.results(), 1, s.md5s, s.units.size(), 320, 240);
    EXPECT_EQ(sink.results().size(), 1 + s.units.size());
    EXPECT_EQ(sink.timings().size(), 1 + s.units.size());
    EXPECT_EQ(test::storedFailure(""), "");
}

}  // namespace
}  // namespace lumox
