// The microphone's ring between the engine's writes and the real-time reader:
// silence on underrun, the oldest dropped beyond the latency bound, a writer
// that laps a slow reader, and a reader racing a writer.
#include "audio_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using lumox::vcam::AudioRing;

constexpr std::size_t kCapacity = 64;
constexpr std::size_t kLatency = 16;

// Samples start, start + 1, ... (distinct, so any reordering shows).
std::vector<std::int16_t> ramp(int start, std::size_t count) {
    std::vector<std::int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), std::int16_t(start));
    return samples;
}

std::vector<std::int16_t> readOut(AudioRing& ring, std::size_t count, std::size_t& real) {
    std::vector<std::int16_t> out(count, std::int16_t(-1));
    real = ring.read(out.data(), count);
    return out;
}

TEST(AudioRing, UnderrunPadsWithSilenceAfterWhatArrived) {
    AudioRing ring(kCapacity, kLatency);
    std::size_t real = 0;
    EXPECT_EQ(readOut(ring, 8, real), std::vector<std::int16_t>(8, 0));
    EXPECT_EQ(real, 0u);

    const auto samples = ramp(1, 5);
    ring.write(samples.data(), samples.size());
    EXPECT_EQ(ring.fill(), 5u);
    const auto out = readOut(ring, 8, real);
    EXPECT_EQ(real, 5u);
    EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(ring.fill(), 0u);
    EXPECT_EQ(ring.padded(), 8u + 3u);
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(AudioRing, ReadsInOrderAcrossTheWrap) {
    AudioRing ring(kCapacity, kLatency);
    int next = 0;
    std::int16_t expected = 0;
    for (int round = 0; round < 20; ++round) {  // 20 x 10 samples: the storage wraps three times
        const auto samples = ramp(next, 10);
        next += 10;
        ring.write(samples.data(), samples.size());
        std::size_t real = 0;
        for (std::int16_t sample : readOut(ring, 10, real)) EXPECT_EQ(sample, expected++);
        EXPECT_EQ(real, 10u);
    }
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_EQ(ring.padded(), 0u);
}

// A backlog longer than the latency bound: only its newest part is played.
TEST(AudioRing, OverrunDropsTheOldestBeyondTheLatencyBound) {
    struct Case {
        std::size_t written;  // before the read
        const char* what;
    };
    const Case cases[] = {
        {kLatency + 1, "one over the bound"},
        {kCapacity - 1, "nearly full"},
        {kCapacity * 3 + 5, "the writer lapped the reader"},
        {kCapacity * 5, "in one write larger than the storage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioRing ring(kCapacity, kLatency);
        const auto samples = ramp(0, c.written);
        if (c.written == kCapacity * 5) {
            ring.write(samples.data(), samples.size());
        } else {
            for (std::size_t at = 0; at < c.written; at += 7)
                ring.write(samples.data() + at, std::min<std::size_t>(7, c.written - at));
        }
        EXPECT_LE(ring.fill(), ring.capacity());
        std::size_t real = 0;
        const auto out = readOut(ring, kLatency * 2, real);
        ASSERT_EQ(real, kLatency);
        for (std::size_t i = 0; i < kLatency; ++i) EXPECT_EQ(out[i], std::int16_t(c.written - kLatency + i));
        for (std::size_t i = kLatency; i < out.size(); ++i) EXPECT_EQ(out[i], 0);
        EXPECT_EQ(ring.dropped(), c.written - kLatency);
    }
}

// What the reader is handed never lags the newest sample by more than the bound.
TEST(AudioRing, FillStaysBoundedForAFastWriter) {
    AudioRing ring(kCapacity, kLatency);
    std::int16_t next = 0;
    std::int16_t lastRead = -1;
    for (int round = 0; round < 50; ++round) {
        const auto samples = ramp(next, 12);
        next = std::int16_t(next + 12);
        ring.write(samples.data(), samples.size());  // 12 in, 4 out a round
        std::vector<std::int16_t> out(4);
        ASSERT_EQ(ring.read(out.data(), out.size()), 4u);
        EXPECT_GT(out[0], lastRead);
        EXPECT_LE(std::size_t(next - out[0]), kLatency);
        lastRead = out[3];
        EXPECT_LE(ring.fill(), kLatency);
    }
}

// A writer and a reader on their own threads: every real sample the reader
// gets is one that was written, in increasing order, and every sample is
// either read or counted as dropped.
TEST(AudioRing, ConcurrentReaderSeesOnlyWrittenSamplesInOrder) {
    AudioRing ring(kCapacity, kLatency);
    constexpr int kSamples = 30000;  // distinct 16-bit values, 1 .. kSamples
    constexpr int kChunk = 5;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::int16_t chunk[kChunk];
        for (int at = 0; at < kSamples; at += kChunk) {
            for (int i = 0; i < kChunk; ++i) chunk[i] = std::int16_t(at + i + 1);
            ring.write(chunk, kChunk);
        }
        done.store(true);
    });
    int last = 0;
    std::uint64_t real = 0;
    bool ordered = true;
    std::int16_t out[7];
    while (!done.load() || ring.fill() > 0) {
        const std::size_t got = ring.read(out, 7);
        for (std::size_t i = 0; i < got; ++i) {
            if (out[i] <= last || out[i] > kSamples) ordered = false;
            last = out[i];
        }
        real += got;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kSamples);
    EXPECT_EQ(real + ring.dropped(), std::uint64_t(kSamples));
}

}  // namespace
