/*
 * Passes samples between two threads using positions that only grow; a position modulo the
 * capacity gives its slot. write raises claimed_, stores the samples, then raises written_, and
 * read copies first and checks claimed_ afterwards to learn whether its copy still holds.
 */
#include "audio_ring.h"

#include <algorithm>

namespace lumox::vcam {

// Members initialise in declaration order, so capacity_ can use maxLatency_ and samples_ can use
// capacity_. The minimum of 1 keeps the capacity above zero for the modulo.
AudioRing::AudioRing(std::size_t capacity, std::size_t maxLatency)
    : maxLatency_(std::max<std::size_t>(1, maxLatency)),
      capacity_(std::max(capacity, 2 * maxLatency_)),
      samples_(new std::atomic<std::int16_t>[capacity_]) {
    for (std::size_t i = 0; i < capacity_; ++i) samples_[i].store(0, std::memory_order_relaxed);
}

void AudioRing::write(const std::int16_t* samples, std::size_t count) {
    if (count > capacity_) {
        dropped_.fetch_add(count - capacity_, std::memory_order_relaxed);
        samples += count - capacity_;
        count = capacity_;
    }
    if (count == 0) return;
    const std::uint64_t start = written_.load(std::memory_order_relaxed);
    // Announce the overwrite before doing it: a reader that sees any of the new
    // samples also sees this (each sample's release store pairs with the
    // reader's acquire load; no fences, which ThreadSanitizer cannot follow)
    // and knows its copy is stale.
    claimed_.store(start + count, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i)
        samples_[(start + i) % capacity_].store(samples[i], std::memory_order_release);
    written_.store(start + count, std::memory_order_release);
}

std::size_t AudioRing::fill() const {
    const std::uint64_t end = written_.load(std::memory_order_acquire);
    return std::size_t(std::min<std::uint64_t>(end - std::min(end, readPosition_), capacity_));
}

std::size_t AudioRing::read(std::int16_t* out, std::size_t count) {
    std::size_t real = 0;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t end = written_.load(std::memory_order_acquire);
        std::uint64_t from = std::min(readPosition_, end);
        // With maxLatency 960, written 5000 and read position 3000, reading starts at 4040 and
        // 1040 samples count as dropped.
        if (end - from > maxLatency_) from = end - maxLatency_;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(end - from, count));
        for (std::size_t i = 0; i < take; ++i)
            out[i] = samples_[(from + i) % capacity_].load(std::memory_order_acquire);
        const std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
        // Position from shares its slot with from + capacity_, so the copy is intact until the
        // claim passes that point: from 4040 with capacity 1920 holds up to a claim of 5960.
        if (claimed - from <= capacity_) {  // nothing copied was overwritten meanwhile
            const std::uint64_t skipped = from - std::min(readPosition_, from);
            // Counted only once a copy is accepted, so retries do not count the same samples
            // twice.
            if (skipped) dropped_.fetch_add(skipped, std::memory_order_relaxed);
            readPosition_ = from + take;
            real = take;
            break;
        }
    }
    // If every attempt was overtaken, real is still 0: the whole output is silence and the read
    // position stays put.
    std::fill(out + real, out + count, std::int16_t(0));
    if (count > real) padded_.fetch_add(count - real, std::memory_order_relaxed);
    return real;
}

}  // namespace lumox::vcam
