// A hello for which no decoder can be made (its allocations fail), on an
// opened instance against lumox-vcam: the connection stays up without video,
// the failure is recorded once (a later hello does not try again), and the
// phone's sound reaches the microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/wire.h"
#include "connection/phone_registry.h"
#include "engine/live_instances.h"
#include "failing_allocations.h"
#include "phone_ids.h"
#include "phone_message.h"
#include "scripted_link.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "test_core.h"
#include "vcam_process.h"

namespace lumox {
namespace {

constexpr std::uint8_t kFormatRequest = 0x0B;
constexpr std::uint8_t kInstanceStatus = 0x1A;
constexpr std::uint8_t kAudioPacket = 0x07;
// A 20 ms Opus silence frame (TOC 0xF8: CELT, 20 ms, mono, one frame): 960
// samples, 1920 bytes at the microphone.
constexpr std::uint8_t kSilence[] = {0xF8, 0xFF, 0xFE};
constexpr long long kBytesPerPacket = 1920;
constexpr int kPackets = 50;  // one second of sound

std::vector<std::uint8_t> audioPacket() {
    auto m = test::phoneMessage(kAudioPacket, 8 + sizeof kSilence);
    std::copy(std::begin(kSilence), std::end(kSilence), m.begin() + 8);
    return m;
}

// The microphone's total once it has reached `least` bytes, or the last total
// seen when no more writes come.
long long microphoneTotal(test::VcamProcess& vcam, long long least) {
    long long total = 0;
    while (total < least) {
        const std::string line = vcam.waitFor("audio index=0", 5000);
        if (line.empty()) break;
        total = test::numberField(line, "total");
    }
    return total;
}

TEST(HelloWithoutDecoder, TheConnectionStaysAndItsSoundReachesTheMicrophone) {
    test::TempConfigHome config;
    test::VcamProcess vcam({"--no-frame-lines"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingNotifier notifier;
    PhoneRegistry registry;
    LiveInstances live;
    test::TestCore core(notifier, registry, live, 0);
    ASSERT_EQ(core.Open(), 0);
    auto owned = std::make_unique<test::ScriptedLink>(core, test::phoneId(9));
    test::ScriptedLink& link = *owned;
    core.adopt(std::move(owned));

    {
        test::FailingAllocations failing(test::Allocation::kCodecContext, 0, -1);
        link.post(test::helloMessage(true));
        link.waitHandled();
        const int attempts = failing.failed();
        EXPECT_GE(attempts, 1);
        EXPECT_NE(test::storedFailure(), "<absent>");
        test::clearStoredFailure();
        // Another hello on the same connection: no new attempt, no new record.
        link.post(test::helloMessage(false));
        link.waitHandled();
        EXPECT_EQ(failing.failed(), attempts);
        EXPECT_EQ(test::storedFailure(), "<absent>");
    }
    EXPECT_FALSE(link.closed());
    EXPECT_TRUE(core.hasCurrentLink());
    EXPECT_TRUE(link.sentOfType(kFormatRequest).empty());  // no video asked for
    EXPECT_FALSE(link.sentOfType(kInstanceStatus).empty());

    vcam.skipSeen();
    for (int i = 0; i < kPackets; ++i) link.post(audioPacket());
    link.waitHandled();
    // The drift control may drop a few single samples; nearly all arrive.
    const long long sent = kPackets * kBytesPerPacket;
    EXPECT_GE(microphoneTotal(vcam, sent * 9 / 10), sent * 9 / 10);
    EXPECT_FALSE(link.closed());
    core.Stop();
}

}  // namespace
}  // namespace lumox
