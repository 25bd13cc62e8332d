/*
 * Turns the last 100 driver backlogs into a drop step. record overwrites the oldest entry; step
 * works from their minimum and spread, so a single zero entry, such as one not yet filled, gives
 * 0.
 */
#include "output/audio_drift.h"

#include <algorithm>
#include <climits>

namespace lumox {

std::uint32_t AudioDrift::step() const {
    std::int64_t minimum = 1'000'000;
    std::int64_t maximum = 0;
    for (std::int32_t entry : ring_) {
        minimum = std::min<std::int64_t>(minimum, entry);
        maximum = std::max<std::int64_t>(maximum, entry);
    }
    const std::int64_t spread = maximum - minimum;
    if (minimum <= spread) return 0;
    // Backlogs between 4000 and 4800 give spread 800, q = 1600 / 400 = 4 and a step of 240.
    const std::uint32_t q = std::uint32_t((minimum - spread) / 2) / 400u;
    return q > 0 ? 960u / q : 0u;
}

void AudioDrift::record(std::uint32_t heldBytes, std::uint32_t writtenBytes) {
    std::int64_t backlog = std::int64_t(heldBytes) - std::int64_t(writtenBytes);
    backlog = std::clamp<std::int64_t>(backlog, 0, INT_MAX);
    ring_[counter_ % kRingSize] = std::int32_t(backlog);
    ++counter_;
}

}  // namespace lumox
