/*
 * Feeds AudioDrift pairs of numbers whose difference is the backlog, and checks the step it
 * derives from a full ring. The other tests record entry by entry to watch the filling, the floor
 * at zero and the wrap.
 */
#include "output/audio_drift.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumox {
namespace {

// Fills the whole ring with the given backlogs, cycled.
AudioDrift driftWith(const std::vector<std::int32_t>& backlogs) {
    // The 1000 added to the first argument cancels the second, which leaves the listed backlog as
    // the difference.
    AudioDrift drift;
    for (std::size_t i = 0; i < AudioDrift::kRingSize; ++i)
        drift.record(std::uint32_t(backlogs[i % backlogs.size()] + 1000), 1000);
    return drift;
}

TEST(AudioDrift, StepFromTheLastHundredBacklogs) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> backlogs;
        std::uint32_t step;
    };
    // From 800 up, the constant backlogs fit 768,000 divided by the backlog, rounded down: 800
    // gives 960 and 21,000 gives 36. The pair 20,000 and 22,000 has that same mean but gives 43,
    // so the spread counts too.
    const Case cases[] = {
        {"steady surplus 20,000-22,000", {20000, 22000}, 43},
        {"surplus below 800 bytes", {799}, 0},
        {"surplus of 800 bytes", {800}, 960},
        {"constant 21,000", {21000}, 36},
        {"wide spread turns dropping off", {1000, 30000}, 0},
        {"surplus of 768,800 or more", {768800}, 0},
        {"just under 768,800", {768000}, 1},
        {"capped at 1,000,000", {5'000'000}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(driftWith(c.backlogs).step(), c.step) << c.name;
}

TEST(AudioDrift, NothingDroppedUntilTheRingIsFull) {
    AudioDrift drift;
    // Stops one record short of a full ring; the record after the loop completes it.
    for (std::size_t i = 0; i + 1 < AudioDrift::kRingSize; ++i) {
        drift.record(21000 + 3840, 3840);
        EXPECT_EQ(drift.step(), 0u);
    }
    drift.record(21000 + 3840, 3840);
    EXPECT_EQ(drift.step(), 36u);
    EXPECT_EQ(drift.counter(), 100u);
}

TEST(AudioDrift, NegativeBacklogStoredAsZero) {
    AudioDrift drift;
    drift.record(100, 3840);
    EXPECT_EQ(drift.entries()[0], 0);
    drift.record(5000, 3840);
    EXPECT_EQ(drift.entries()[1], 1160);
    // The ring wraps at 100 entries.
    for (int i = 0; i < 98; ++i) drift.record(0, 0);
    // Two records and 98 more have filled the ring, so this one replaces entry 0 with 4000 - 1000.
    drift.record(4000, 1000);
    EXPECT_EQ(drift.entries()[0], 3000);
}

}  // namespace
}  // namespace lumox
