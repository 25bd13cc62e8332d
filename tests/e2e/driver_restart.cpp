// The driver (lumox-vcam) ends and starts again while a phone streams: the
// engine notices the lost devices, opens the link again once the driver is
// back, and the pictures and the sound flow again: in section mode, after a
// driver that comes back in device-call mode, and in device-call mode. The
// host hears nothing of it: the phone stays streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine_host.h"
#include "eventually.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using Args = std::vector<std::string>;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// Pictures and sound reach the (restarted) driver. The waits are bounded and
// generous for slow machines; the engine finds the driver again within a
// second or so.
void expectFramesAndSound(lumox::test::VcamProcess& vcam) {
    const std::string frame = vcam.waitFor("frame index=0", 10000);
    ASSERT_FALSE(frame.empty()) << "no frame reached the driver";
    EXPECT_EQ(lumox::test::numberField(frame, "width"), 640);
    EXPECT_EQ(lumox::test::numberField(frame, "height"), 480);
    EXPECT_FALSE(vcam.waitFor("audio index=0", 5000).empty());
}

TEST(DriverRestartTest, FramesFlowAgainAfterTheDriverRestarts) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    const Args sectionMode{"--open", "640x480", "--format", "0"};
    const Args deviceCallMode{"--mode", "device", "--open", "640x480", "--format", "1"};
    lumox::test::VcamProcess vcam(sectionMode);
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "Restart Phone"});
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("RST1", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    ASSERT_TRUE(phone.waitForLine("engine-connected", 30s));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 3); }, 20s));
    expectFramesAndSound(vcam);

    {
        SCOPED_TRACE("section mode, restarted");
        ASSERT_TRUE(vcam.restart());
        expectFramesAndSound(vcam);
        // The engine marks the new section attached around its first frames,
        // not necessarily before them.
        EXPECT_TRUE(lumox::test::eventually([&] { return vcam.count("attached index=0 value=1") == 2u; }));
        EXPECT_EQ(vcam.count("attached index=0 value=1"), 2u);
    }
    {
        SCOPED_TRACE("back in device-call mode");
        ASSERT_TRUE(vcam.restart(deviceCallMode));
        expectFramesAndSound(vcam);
        EXPECT_EQ(vcam.count("camera-open index=0"), 1u);
    }
    {
        SCOPED_TRACE("device-call mode, restarted");
        ASSERT_TRUE(vcam.restart());
        expectFramesAndSound(vcam);
    }

    // The phone was never dropped, and the host saw no other state.
    EXPECT_EQ(host.snapshot().lastState(0), 3);
    EXPECT_FALSE(host.snapshot().sawState(0, 1));
    host.uninitialize(0);
    EXPECT_TRUE(phone.waitForLine("engine-disconnected", 10s));
}

}  // namespace
