// A phone that floods the engine with notices on its connection, through the
// real library as a host loads it: the notices reach the host at a few
// hundred callbacks a second at most, however many the phone sends (without
// a limit, one phone made about 161,000 a second).
#include <gtest/gtest.h>

#include <chrono>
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

// The engine passes on 200 notices a second after a burst of 50; the bound
// leaves room for the burst and the ends of the window.
constexpr auto kWindow = 3s;
constexpr double kMostNoticesPerSecond = 300.0;

TEST(NoticeFloodTest, NoticesReachTheHostAtAFewHundredCallbacksASecond) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(loopbackPhoneArgs("2d000000000000000000000000000078", "Notices",
                                                      {"--misbehave", "notice-flood", "--misbehave-after", "5"}));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("NOTICES", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    ASSERT_TRUE(phone.waitForLine("misbehave notice-flood", 40s));
    // The flood has reached the engine once the host hears notices.
    ASSERT_TRUE(host.waitUntil([](const EngineHost::State& s) { return s.notices.count(0) != 0; }, 10s));
    const auto start = std::chrono::steady_clock::now();
    const int before = host.snapshot().notices[0];
    std::this_thread::sleep_for(kWindow);
    const int after = host.snapshot().notices[0];
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perSecond = (after - before) / seconds;
    EXPECT_LE(perSecond, kMostNoticesPerSecond);
    // Limited, not stopped: the phone's notices still come through.
    EXPECT_GE(perSecond, 20.0);
    // The connection is not ended for its notices.
    EXPECT_FALSE(phone.hasLine("engine-disconnected"));
}

}  // namespace
