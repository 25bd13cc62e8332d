// A phone that floods the engine with passcode challenges on one connection
// gets one answer; the engine ends that connection at the second challenge and
// the host is asked once, not once per challenge.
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

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

TEST(ChallengeFloodTest, OneAnswerPerConnectionAndTheHostAskedOnce) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(lumox::test::loopbackPhoneArgs(
        "2c000000000000000000000000000077", "Flood", {"--misbehave", "repeat-challenge", "--misbehave-after", "5"}));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.setKnownHash(0x0102030405060708ull);
    host.addAdbDevice("FLOOD", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    ASSERT_TRUE(phone.waitForLine("misbehave repeat-challenge", 40s));
    EXPECT_TRUE(phone.waitForLine("engine-disconnected", 10s));
    // Whatever was still on its way has arrived by now.
    std::this_thread::sleep_for(2s);
    EXPECT_LE(phone.countLines("passcode-answer"), 1u);
    EXPECT_EQ(host.snapshot().passcodeRequests, 1);
    EXPECT_TRUE(host.snapshot().sawState(0, 4));
}

}  // namespace
