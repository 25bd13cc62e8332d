// An iPhone behind usbmuxd (the double, relaying to lumox-phone) streams
// through the engine into the virtual camera, first paired over the network,
// then over the cable once it is plugged in: the engine moves the phone from
// Wi-Fi to USB by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine_host.h"
#include "fake_usbmuxd.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::FakeUsbmuxd;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

TEST(IphoneTest, StreamsOverTheNetworkPairingThenMovesToUsb) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    FakeUsbmuxd usbmuxd;
    ASSERT_TRUE(usbmuxd.ready());
    lumox::test::VcamProcess vcam({"--open", "640x360", "--format", "1", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "07000000a1a2a3a4a5a6a7a8a9aaabac", "--name", "iPhone", "--kind", "7",
                                     "--formats", "640x360@30,1280x720@30"});
    ASSERT_TRUE(phone.waitListening());
    const std::map<std::uint16_t, std::uint16_t> ports{{4697, std::uint16_t(phone.infoPort())},
                                                       {4699, std::uint16_t(phone.controlPort())}};
    ASSERT_TRUE(usbmuxd.attach(11, FakeUsbmuxd::Connection::kNetwork, ports));

    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    // Paired over the network: the usbmuxd network handle carries the stream.
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "7|iPhone [WiFi]|1"); }, 40s));
    vcam.skipSeen();
    EXPECT_FALSE(vcam.waitFor("frame index=0", 10000).empty());

    // Plugged in: the same phone appears on a USB handle, and the engine
    // reconnects over it.
    ASSERT_TRUE(usbmuxd.attach(12, FakeUsbmuxd::Connection::kUsb, ports));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "7|iPhone [USB]|1"); }, 30s));
    bool connectedOverUsb = false;
    for (const std::string& c : usbmuxd.connects())
        if (c == "12:4699:0") connectedOverUsb = true;
    EXPECT_TRUE(connectedOverUsb);
    vcam.skipSeen();
    EXPECT_FALSE(vcam.waitFor("frame index=0", 10000).empty());
}

}  // namespace
