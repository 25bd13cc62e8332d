#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumox::vcam {

// The sound between the engine's microphone writes and the real-time
// callback that plays it out: 16-bit samples, one writer and one reader, no
// lock and no allocation after construction, so the reader never blocks.
//
// The writer never waits: when the reader falls behind it overwrites the
// oldest samples. The reader never plays more than `maxLatency` samples of
// backlog (older ones are dropped) and pads with silence when too little has
// arrived. A read that was overtaken by the writer while copying is noticed
// (the writer announces the range it is about to overwrite before it does) and
// repeated on the newer samples.
//
// Writes must come from one thread at a time (or be serialised by the
// caller); reads from one thread at a time. The counters may be read anywhere.
class AudioRing {
public:
    // `capacity` samples of storage (rounded up to at least 2 x maxLatency),
    // allocated here; throws std::bad_alloc like any allocation.
    AudioRing(std::size_t capacity, std::size_t maxLatency);

    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Writer: appends `count` samples (only the newest `capacity` of them when
    // more are given).
    void write(const std::int16_t* samples, std::size_t count);

    // Reader: fills `out` with `count` samples, the oldest unread first after
    // dropping backlog beyond maxLatency, then silence. Returns how many were
    // real samples.
    std::size_t read(std::int16_t* out, std::size_t count);

    // Unread samples the reader would see now, before dropping (at most capacity).
    std::size_t fill() const;
    std::size_t capacity() const { return capacity_; }
    std::size_t maxLatency() const { return maxLatency_; }
    // Samples dropped as too old, and silence samples padded in, so far.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t padded() const { return padded_.load(std::memory_order_relaxed); }

private:
    // Reads retried after being overtaken before giving up with silence.
    static constexpr int kReadAttempts = 4;

    const std::size_t maxLatency_;
    const std::size_t capacity_;
    // Samples are atomics so that a read racing an overwrite is defined; it is
    // detected and thrown away.
    std::unique_ptr<std::atomic<std::int16_t>[]> samples_;
    // Positions count samples since the start and never wrap in practice
    // (64 bits at 48 kHz).
    std::atomic<std::uint64_t> claimed_{0};  // the writer is writing below this
    std::atomic<std::uint64_t> written_{0};  // complete below this
    std::uint64_t readPosition_ = 0;         // the reader's alone
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> padded_{0};
};

}  // namespace lumox::vcam
