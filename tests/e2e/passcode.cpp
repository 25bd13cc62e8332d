// A passcode entered while the phone waits for it on an open connection takes
// effect at once: the engine ends the waiting connection and answers the
// challenge of the next one, long before the phone would give up waiting.
#include <gtest/gtest.h>

#include <chrono>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

const std::uint8_t kPhoneIdBytes[16] = {0x2b, 0,    0,    0,    0x10, 0x20, 0x30, 0x40,
                                        0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};

TEST(PasscodeTest, APasscodeEnteredWhileThePhoneWaitsTakesEffectAtOnce) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    // The phone waits a minute for an answer before it gives up.
    lumox::test::PhoneProcess phone(lumox::test::loopbackPhoneArgs(
        "2b000000102030405060708090a0b0c0", "Locked", {"--passcode", "2468", "--passcode-timeout", "60"}));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("LOCKED", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    // The host knows no passcode yet: the phone waits in state 4 with its
    // connection open.
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 4) && s.passcodeRequests >= 1; }, 40s));
    ASSERT_TRUE(phone.waitForLine("passcode-challenge", 5s));
    EXPECT_FALSE(phone.hasLine("passcode-timeout"));

    const std::uint64_t hash = host.setPasscode(kPhoneIdBytes, "2468");
    host.setKnownHash(hash);
    EXPECT_TRUE(phone.waitForLine("passcode-ok", 10s));
    EXPECT_TRUE(host.waitUntil([](const auto& s) { return s.lastState(0) == 3; }, 10s));
    EXPECT_FALSE(phone.hasLine("passcode-timeout"));
}

}  // namespace
