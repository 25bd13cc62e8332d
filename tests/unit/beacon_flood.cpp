// A flood of beacons, each from a phone id never heard before whose control
// port accepts and closes, played against the registry and the automatic
// choice on a clock of the test's own: real phones that beacon during the
// flood and after it are chosen within a second or two, the registry and its
// memory of ids stay bounded, the wait of a failing phone survives, and once
// the flood stops, its ids go and nothing is tried any more.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "connection/heard_phones.h"
#include "connection/phone_choice.h"
#include "connection/phone_registry.h"
#include "phone_ids.h"

namespace lumox {
namespace {

constexpr double kStep = 0.05;           // one connection attempt per step
constexpr int kFakesPerStep = 150;       // 3000 new ids a second
constexpr double kBeaconInterval = 1.0;  // the real phones' beacons
constexpr double kFloodEnd = 12.0;
constexpr double kFirstPhoneAt = 3.0;    // during the flood
constexpr double kSecondPhoneAt = 21.0;  // after it
constexpr double kQuietFrom = kFloodEnd + 2 * PhoneRegistry::kSilentSeconds;
constexpr double kEnd = kQuietFrom + 10.0;

const PhoneId kFirst = test::phoneId(1);
const PhoneId kSecond = test::phoneId(2);
const PhoneId kRefusing = test::phoneId(3);  // its control port refuses

sockaddr_in address(std::uint32_t host) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(0x0a000000u | host);
    return in;
}

void beacon(PhoneRegistry& registry, const PhoneId& id, std::uint32_t host, double now) {
    const sockaddr_in in = address(host);
    registry.addNetworkPhone(id, kAdbPhoneKind, "phone", &in, htons(4699), now);
}

TEST(BeaconFloodTest, RealPhonesAreChosenDuringAndAfterAFlood) {
    PhoneRegistry registry;
    // The engine's two instances: what each streams.
    std::array<PhoneId, 2> instances{};
    std::optional<double> firstChosenAt;
    std::optional<double> secondChosenAt;
    int attemptsWhenQuiet = 0;
    std::size_t mostRecords = 0;
    std::uint32_t fake = 1000;
    std::uint32_t refusingFailures = 0;
    int steps = 0;
    for (double now = 0.0; now < kEnd; now = ++steps * kStep) {
        if (now < kFloodEnd)
            for (int i = 0; i < kFakesPerStep; ++i, ++fake) beacon(registry, test::phoneId(fake), fake, now);
        const bool beaconTime = steps % int(kBeaconInterval / kStep) == 0;
        if (beaconTime) {
            beacon(registry, kRefusing, 3, now);
            if (now >= kFirstPhoneAt) beacon(registry, kFirst, 1, now);
            if (now >= kSecondPhoneAt) beacon(registry, kSecond, 2, now);
        }
        mostRecords = std::max(mostRecords, registry.size());

        // The instance without a phone makes one attempt.
        const std::size_t free = instances[0].isZero() ? 0 : 1;
        if (!instances[free].isZero()) continue;
        const ChoiceOutcome outcome = choosePhone(registry.choiceRecords(), instances, now);
        if (!outcome.chosen) continue;
        const PhoneId id = *outcome.chosen;
        if (now >= kQuietFrom) ++attemptsWhenQuiet;
        SocketAddress peer;
        for (const PhoneEntry& entry : registry.snapshot())
            if (entry.id == id) peer = entry.ipv4Address;
        const LinkFacts link{false, peer};
        registry.applyState(id, PhoneState::kConnecting, link, now);
        if (id == kFirst || id == kSecond) {
            registry.applyState(id, PhoneState::kStreaming, link, now);
            instances[free] = id;
            (id == kFirst ? firstChosenAt : secondChosenAt) = now;
        } else if (id == kRefusing) {
            registry.applyState(id, PhoneState::kFailed, link, now);
            ++refusingFailures;
        } else {
            registry.applyState(id, PhoneState::kIdle, link, now);  // accepted and closed
        }
        registry.prune(now);
    }
    ASSERT_TRUE(firstChosenAt);
    EXPECT_LE(*firstChosenAt - kFirstPhoneAt, 2 * kBeaconInterval);
    ASSERT_TRUE(secondChosenAt);
    EXPECT_LE(*secondChosenAt - kSecondPhoneAt, 2 * kBeaconInterval);
    // Bounded: the droppable records and the few that may not be dropped.
    EXPECT_LE(mostRecords, PhoneRegistry::kMaxDroppableRecords + 3);
    // The refusing phone was tried, and its wait outlived the flood: it is
    // not tried once per beacon.
    EXPECT_GE(refusingFailures, 1u);
    EXPECT_LE(refusingFailures, 8u);
    EXPECT_EQ(registry.failures(kRefusing), refusingFailures);
    // Once the flood's ids went silent, they are gone and nothing is tried.
    EXPECT_EQ(attemptsWhenQuiet, 0);
    std::size_t left = 0;
    for (const PhoneEntry& entry : registry.snapshot())
        if (entry.id != kFirst && entry.id != kSecond && entry.id != kRefusing) ++left;
    EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace lumox

namespace lumox {
namespace {

// The memory of when ids were first heard keeps the ids heard last, so a
// flood of ids leaves it at its capacity, and a phone heard again and again
// among them keeps the time it was first heard.
TEST(BeaconFloodTest, TheMemoryOfHeardIdsIsBounded) {
    HeardPhones heard;
    const PhoneId phone = test::phoneId(1);
    EXPECT_EQ(heard.heard(phone, 5.0), 5.0);
    for (std::uint32_t i = 0; i < 3 * HeardPhones::kCapacity; ++i) {
        heard.heard(test::phoneId(1000 + i), 5.0 + i * 1e-3);
        if (i % 1000 == 0) {
            EXPECT_EQ(heard.heard(phone, 6.0 + i * 1e-3), 5.0);
        }
    }
    EXPECT_EQ(heard.size(), HeardPhones::kCapacity);
    // An id not heard again while a whole capacity of others was is forgotten.
    EXPECT_EQ(heard.heard(test::phoneId(1000), 100.0), 100.0);
    EXPECT_EQ(heard.size(), HeardPhones::kCapacity);
}

}  // namespace
}  // namespace lumox
