// An iPhone on USB and on the network behind usbmuxd (the double, relaying to
// lumox-phone) is unplugged while it streams over USB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// Unplugged: the usbmuxd double detaches the USB device (ending its
// connection, as a pulled cable does). The phone is no longer on USB: the
// engine goes back to the network handle and stays there, instead of
// selecting the phone again at every refresh to move it to a USB route that
// is gone.
TEST(IphoneTest, UnpluggedItStreamsOverTheNetworkAndStaysThere) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    FakeUsbmuxd usbmuxd;
    ASSERT_TRUE(usbmuxd.ready());
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "07000000b1b2b3b4b5b6b7b8b9babbbc", "--name", "iPhone", "--kind", "7"});
    ASSERT_TRUE(phone.waitListening());
    const std::map<std::uint16_t, std::uint16_t> ports{{4697, std::uint16_t(phone.infoPort())},
                                                       {4699, std::uint16_t(phone.controlPort())}};
    ASSERT_TRUE(usbmuxd.attach(21, FakeUsbmuxd::Connection::kNetwork, ports));
    ASSERT_TRUE(usbmuxd.attach(22, FakeUsbmuxd::Connection::kUsb, ports));

    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "7|iPhone [USB]|1"); }, 40s));

    ASSERT_TRUE(usbmuxd.detach(22));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "7|iPhone [WiFi]|1"); }, 20s));
    auto networkConnects = [&] {
        const std::vector<std::string> all = usbmuxd.connects();
        return std::count(all.begin(), all.end(), "21:4699:0");
    };
    const auto settled = networkConnects();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(networkConnects(), settled);
    EXPECT_EQ(host.snapshot().lastState(0), 3);
}

}  // namespace
