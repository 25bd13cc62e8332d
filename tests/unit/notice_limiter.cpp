// The host's allowance of a phone's notices: identical repeats coalesced, the
// rest a burst that comes back at a steady rate.
#include "engine/notice_limiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "phone_message.h"

namespace lumox {
namespace {

std::vector<std::uint8_t> notice(std::uint8_t type, std::uint8_t fill) { return test::phoneMessage(type, 20, fill); }

bool admit(NoticeLimiter& limiter, const std::vector<std::uint8_t>& m, double now) {
    return limiter.admit(m[3], m.data(), m.size(), now);
}

TEST(NoticeLimiterTest, IdenticalRepeatsAreCoalesced) {
    struct Step {
        const char* what;
        std::uint8_t type;
        std::uint8_t fill;
        double at;
        bool admitted;
    };
    const Step steps[] = {
        {"the first", 0x13, 1, 1.0, true},
        {"the same again soon", 0x13, 1, 1.1, false},
        {"and again", 0x13, 1, 1.4, false},
        {"the same bytes as another type", 0x14, 1, 1.4, true},
        {"another notice of the type", 0x13, 2, 1.45, true},
        {"the first again: no longer the last of its type", 0x13, 1, 1.46, true},
        {"the same after the repeat time", 0x13, 1, 1.46 + NoticeLimiter::kRepeatSeconds, true},
    };
    NoticeLimiter limiter;
    for (const Step& s : steps) EXPECT_EQ(admit(limiter, notice(s.type, s.fill), s.at), s.admitted) << s.what;
}

TEST(NoticeLimiterTest, DistinctNoticesShareABurstThatComesBackSteadily) {
    NoticeLimiter limiter;
    const double start = 8.0;
    int admitted = 0;
    for (int i = 0; i < 1000; ++i) admitted += admit(limiter, notice(0x10 + (i % 2) * 3, std::uint8_t(i)), start);
    EXPECT_EQ(admitted, int(NoticeLimiter::kBurst));
    // An eighth of a second later, an eighth of a second's worth more.
    admitted = 0;
    for (int i = 0; i < 1000; ++i) admitted += admit(limiter, notice(0x15, std::uint8_t(i)), start + 0.125);
    EXPECT_EQ(admitted, int(NoticeLimiter::kPerSecond * 0.125));
    // However long the phone waits, the burst is all it can save up.
    admitted = 0;
    for (int i = 0; i < 1000; ++i) admitted += admit(limiter, notice(0x16, std::uint8_t(i)), start + 100.0);
    EXPECT_EQ(admitted, int(NoticeLimiter::kBurst));
}

}  // namespace
}  // namespace lumox
