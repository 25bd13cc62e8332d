// A phone that sends PhoneInfo and Hello and then only pings (never
// StreamActive, never video) is connected first and would hold the only
// instance for ever. Its connection ends once it has not streamed in time
// after the format request, and the good phone next to it streams: its
// pictures reach the camera at its frame rate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::loopbackPhoneArgs;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// The engine waits 10 s for the stream after the format request, then looks
// again about once a second.
constexpr auto kStreamStartBound = 10s;
constexpr auto kWindow = 3s;
// The good phone sends 30 pictures a second; a third of them is plenty on a
// loaded machine, and far above nothing.
constexpr double kLeastFramesPerSecond = 10.0;

TEST(PingOnlyPhoneTest, APhoneThatNeverStreamsDoesNotHoldTheInstance) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "0", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess idle(
        loopbackPhoneArgs("04000000000000000000000000000084", "Idle", {"--misbehave", "ping-only"}));
    lumox::test::PhoneProcess good(loopbackPhoneArgs("05000000000000000000000000000085", "Good"));
    ASSERT_TRUE(idle.waitListening());
    ASSERT_TRUE(good.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    // The idle phone is found first, so with equal scores it is chosen first.
    host.addAdbDevice("IDLE", idle.infoPort(), idle.controlPort());
    host.addAdbDevice("GOOD", good.infoPort(), good.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    ASSERT_TRUE(idle.waitForLine("format-request", 40s));
    ASSERT_FALSE(good.hasLine("engine-connected")) << "the good phone was chosen first: nothing to show";
    ASSERT_TRUE(idle.waitForLine("engine-disconnected", kStreamStartBound + 15s));
    ASSERT_TRUE(host.waitUntil([](const EngineHost::State& s) { return s.sawState(0, 3); }, 20s));
    ASSERT_TRUE(good.waitForLine("stream-active", 5s));

    // Only the good phone streams: each frame the camera gets is its picture.
    ASSERT_FALSE(vcam.waitFor("frame index=0", 10000).empty());
    const auto start = std::chrono::steady_clock::now();
    const std::size_t before = vcam.count("frame index=0");
    std::this_thread::sleep_for(kWindow);
    const std::size_t after = vcam.count("frame index=0");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(double(after - before) / seconds, kLeastFramesPerSecond);
    EXPECT_EQ(idle.countLines("stream-active"), 0u);
}

}  // namespace
