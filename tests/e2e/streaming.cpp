// A phone on "USB" streams into the virtual camera: lumox-phone serves its
// ports, the stand-in adb forwards them, lumox-vcam plays the driver, and the
// real engine library, loaded as a host loads it, finds the phone through its
// adb bridge, connects, decodes and writes the pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

TEST(StreamingTest, AnAdbPhoneStreamsIntoTheVirtualCamera) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "0"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "E2E Phone", "--formats",
                                     "1280x720@30,640x480@30"});
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("E2E1", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 0); }, 1s));  // the open's result

    // Found over adb, chosen automatically, connected, streaming.
    ASSERT_TRUE(phone.waitForLine("engine-connected", 30s));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 3); }, 20s));
    EXPECT_TRUE(host.snapshot().sawState(0, 2));
    // The application has the camera open at 640 x 480, so that is requested.
    ASSERT_TRUE(phone.waitForLine("format-request 640 480", 10s));
    ASSERT_TRUE(host.waitUntil(
        [](const auto& s) {
            return s.videoSize.count(0) && s.videoSize.at(0) == std::pair{640, 480};
        },
        10s));
    EXPECT_NE(host.snapshot().menu[0].find("Automatic/640 x 360"), std::string::npos);

    // Decoded pictures reach the camera's frame slots at the opened format.
    vcam.skipSeen();
    const std::string frame = vcam.waitFor("frame index=0", 10000);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(lumox::test::numberField(frame, "width"), 640);
    EXPECT_EQ(lumox::test::numberField(frame, "height"), 480);
    EXPECT_EQ(lumox::test::numberField(frame, "bytes"), 640 * 480 * 3);
    EXPECT_FALSE(vcam.waitFor("audio index=0", 5000).empty());

    // The phone list names the streaming phone as the current one, on USB.
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "42|E2E Phone [USB]|1"); }, 10s));

    // Camera controls and the host's resolution reach the phone.
    host.buttonEvent(0, 7, 12345);
    EXPECT_TRUE(phone.waitForLine("control-event 7 1.2345", 5s));
    host.setVideoFormat(0, 4);
    EXPECT_TRUE(phone.waitForLine("format-request 1280 720", 5s));

    host.uninitialize(0);
    EXPECT_TRUE(phone.waitForLine("engine-disconnected", 10s));
}

}  // namespace
