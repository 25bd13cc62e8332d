// An impostor: a second device beacons the id of a phone that streams, from
// another address. The engine keeps connecting to the address that streamed
// and tries the impostor's only once that one fails (the real phone is gone);
// when the real phone is back at its address, it has the camera again within
// 5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_network.h"
#include "beaconing_phone.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::PhoneNetwork;
using lumox::test::PhoneProcess;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr const char* kPhoneId = "02000000000000000000000000000b01";
constexpr const char* kImpostorAddress = "10.77.0.3";
constexpr auto kBackWithin = 5s;

std::unique_ptr<PhoneProcess> phoneAt(const PhoneNetwork& network, const std::string& address) {
    return lumox::test::startBeaconingPhone(network, lumox::test::BeaconingPhone(kPhoneId).at(address));
}

TEST(ImpostorTest, TheAddressThatStreamedKeepsThePhone) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    std::string why;
    auto network = PhoneNetwork::create(why);
    ASSERT_TRUE(network) << why;
    ASSERT_EQ(network->runInPhone({"ip", "addr", "add", std::string(kImpostorAddress) + "/24", "dev",
                                   PhoneNetwork::kPhoneInterface}),
              0);
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    auto real = phoneAt(*network, PhoneNetwork::kPhoneIpv4);
    ASSERT_TRUE(real->waitListening());
    ASSERT_TRUE(real->waitForLine("stream-active", 30s));

    // The impostor's beacons change nothing while the real phone streams.
    auto impostor = phoneAt(*network, kImpostorAddress);
    ASSERT_TRUE(impostor->waitListening());
    ASSERT_TRUE(impostor->waitForLine("beacon-sent ipv4", 10s));
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(impostor->hasLine("engine-connected"));
    EXPECT_EQ(real->countLines("engine-connected"), 1u);

    // The real phone goes: its address fails, and only then is the
    // impostor's tried (the protocol cannot tell the two apart).
    real.reset();
    EXPECT_TRUE(impostor->waitForLine("engine-connected", 15s));

    // Back at its own address 3 s later, the real phone gets the camera.
    std::this_thread::sleep_for(3s);
    real = phoneAt(*network, PhoneNetwork::kPhoneIpv4);
    ASSERT_TRUE(real->waitListening());
    EXPECT_TRUE(real->waitForLine("stream-active", kBackWithin));
}

}  // namespace
