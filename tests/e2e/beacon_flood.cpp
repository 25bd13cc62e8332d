// A LAN device floods beacons, 3000 phone ids never heard before each second,
// whose control port accepts and closes every connection. A real phone that
// starts beaconing during the flood streams within 5 s of starting, and so
// does one that starts once the flood has stopped; the flood's ids go once
// they are silent, so the engine then stops connecting to them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beacon_flood.h"
#include "engine_host.h"
#include "network_namespace.h"
#include "phone_network.h"
#include "beaconing_phone.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::BeaconFlood;
using lumox::test::EngineHost;
using lumox::test::PhoneNetwork;
using lumox::test::PhoneProcess;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kFloodIdsPerSecond = 3000;
constexpr const char* kFloodAddress = "10.77.0.3";
// The second phone's own address: at the first one's, the engine's reconnect
// to the first phone's known address could reach it (a connection carries no
// phone id the engine checks), and the test would see the first phone listed.
constexpr const char* kSecondAddress = "10.77.0.4";
// A real phone streams within about 5 s of its first beacon, during and
// after a flood (before: none in 150 s). The bound leaves room for a loaded
// machine, where the second phone once took longer than 5 s; what the test
// catches is a phone kept out.
constexpr auto kStreamWithin = 15s;
// The flood's silent ids age out after 10 s; a little more for the last
// beacons to be read and a report to prune them.
constexpr auto kFloodGone = 13s;
constexpr std::uint64_t kMostLateConnections = 2;

std::unique_ptr<PhoneProcess> realPhone(const PhoneNetwork& network, const std::string& id,
                                        const std::string& address = PhoneNetwork::kPhoneIpv4) {
    return lumox::test::startBeaconingPhone(network, lumox::test::BeaconingPhone(id).named("Real").at(address));
}

// Whether instance 0's list shows the phone `idText` streaming over Wi-Fi.
auto streams(const std::string& idText) {
    return [line = idText + "|Real [WiFi]|1"](const EngineHost::State& s) { return s.listed(0, line); };
}

TEST(BeaconFloodTest, RealPhonesStreamDuringAndAfterAFlood) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    std::string why;
    auto network = PhoneNetwork::create(why);
    ASSERT_TRUE(network) << why;
    ASSERT_EQ(network->runInPhone(
                  {"ip", "addr", "add", std::string(kFloodAddress) + "/24", "dev", PhoneNetwork::kPhoneInterface}),
              0);
    ASSERT_EQ(network->runInPhone(
                  {"ip", "addr", "add", std::string(kSecondAddress) + "/24", "dev", PhoneNetwork::kPhoneInterface}),
              0);
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    BeaconFlood flood(*network, kFloodAddress, kFloodIdsPerSecond);
    ASSERT_TRUE(flood.ready());
    // The engine is busy with the flood's phones before the real one starts.
    const auto busyBy = std::chrono::steady_clock::now() + 30s;
    while (flood.connectionsAccepted() < 5 && std::chrono::steady_clock::now() < busyBy)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(flood.connectionsAccepted(), 5u);

    // During the flood.
    auto first = realPhone(*network, "02000000000000000000000000000a01");
    ASSERT_TRUE(first->waitListening());
    EXPECT_TRUE(host.waitUntil(streams("2"), kStreamWithin));

    // After it: the flood stops, the first phone goes, a second one comes.
    flood.stopBeacons();
    const auto stopped = std::chrono::steady_clock::now();
    first.reset();
    auto second = realPhone(*network, "03000000000000000000000000000a02", kSecondAddress);
    ASSERT_TRUE(second->waitListening());
    EXPECT_TRUE(host.waitUntil(streams("3"), kStreamWithin));
    EXPECT_GT(flood.beaconsSent(), std::uint64_t(kFloodIdsPerSecond));

    // Once the flood's ids are silent long enough they are gone: with the
    // second phone gone too, the engine connects to almost none of them.
    std::this_thread::sleep_until(stopped + kFloodGone);
    second.reset();
    const std::uint64_t before = flood.connectionsAccepted();
    std::this_thread::sleep_for(4s);
    EXPECT_LE(flood.connectionsAccepted() - before, kMostLateConnections);
}

}  // namespace
