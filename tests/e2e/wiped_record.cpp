// A phone streams on instance 0 when another instance stops and so empties
// the phone registry. The phone's packets keep arriving for a record that is
// gone: they change no state, so the host hears no state for them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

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

TEST(WipedRecordTest, PacketsForAWipedRecordChangeNoState) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    FakeUsbmuxd usbmuxd;
    ASSERT_TRUE(usbmuxd.ready());
    lumox::test::VcamProcess vcam({"--instances", "2", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "07000000000000000000000000000091", "--name", "iPhone", "--kind", "7",
                                     "--no-audio", "--formats", "640x360@30"});
    ASSERT_TRUE(phone.waitListening());
    const std::map<std::uint16_t, std::uint16_t> ports{{4697, std::uint16_t(phone.infoPort())},
                                                       {4699, std::uint16_t(phone.controlPort())}};
    // usbmuxd reports a device once: nothing brings the record back.
    ASSERT_TRUE(usbmuxd.attach(41, FakeUsbmuxd::Connection::kUsb, ports));

    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(2);
    ASSERT_EQ(host.open(), 0);
    ASSERT_EQ(host.open(), 1);
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.listed(0, "7|iPhone [USB]|1"); }, 40s));

    // Stopping instance 1 empties the registry while instance 0 streams on.
    host.uninitialize(1);
    const std::size_t before = host.snapshot().statuses[0].size();
    std::this_thread::sleep_for(3s);
    const std::size_t after = host.snapshot().statuses[0].size();
    EXPECT_EQ(after - before, 0u);
    // The phone still streams to the engine.
    EXPECT_FALSE(phone.hasLine("engine-disconnected"));
}

}  // namespace
