// What the host and the phone see of a connection's states: the passcode
// round trip, the stream stopping, and the in-use status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

const char* const kPhoneId = "2a000000112233445566778899aabbcc";
const std::uint8_t kPhoneIdBytes[16] = {0x2a, 0,    0,    0,    0x11, 0x22, 0x33, 0x44,
                                        0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc};

std::vector<std::string> phoneArgs(std::vector<std::string> extra) {
    std::vector<std::string> args{"--bind", "127.0.0.1", "--control-port", "0",      "--info-port", "0",
                                  "--id",   kPhoneId,    "--name",         "States", "--formats",   "640x480@30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One test per process would be needed for a second EngineHost, so the
// scenarios share one host and one instance, one after another.
TEST(ConnectionStatesTest, PasscodeRoundTripThenStreamStopAndInUseStatus) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "1", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(phoneArgs({"--passcode", "1234", "--passcode-timeout", "2"}));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("STATES", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    // The phone asks for its passcode; the host knows none, so nothing is
    // answered and the phone waits in state 4.
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 4); }, 40s));
    // The state changes before the host is asked for the hash.
    EXPECT_TRUE(host.waitUntil([](const auto& s) { return s.passcodeRequests >= 1; }, 5s));
    EXPECT_FALSE(phone.hasLine("passcode-ok"));

    // The user enters it: the host keeps the hash and the engine connects
    // again and answers the next challenge.
    const std::uint64_t hash = host.setPasscode(kPhoneIdBytes, "1234");
    host.setKnownHash(hash);
    ASSERT_TRUE(phone.waitForLine("passcode-ok", 30s));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.lastState(0) == 3; }, 20s));

    // After each hello the phone hears "just connected" first, then whether an
    // application reads the camera (it does: the camera is open).
    ASSERT_TRUE(phone.waitForLine("status 1 0 0", 5s));
    ASSERT_TRUE(phone.waitForLine("status 1 0 2", 5s));

    // The phone stops its stream: idle again. The stop lets the connection
    // go (the video this phone keeps sending on it changes nothing), and the
    // engine may connect to it again.
    const std::size_t before = host.snapshot().statuses[0].size();
    ASSERT_TRUE(phone.sendCommand("stop"));
    EXPECT_TRUE(host.waitUntil(
        [before](const auto& s) {
            const auto& seen = s.statuses.at(0);
            return std::find(seen.begin() + std::ptrdiff_t(before), seen.end(), 0) != seen.end();
        },
        10s));
}

}  // namespace
