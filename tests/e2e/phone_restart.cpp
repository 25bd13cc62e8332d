// A phone that streams is killed (kill -9) and started again at its address a
// few seconds later, several times: each time it streams again soon after it
// is back, because the end of a connection that streamed is not a failed
// attempt and its fresh beacons end any wait its refused attempts caused.
#include <signal.h>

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

constexpr int kRounds = 3;
constexpr auto kStreamFor = 2s;
constexpr auto kAwayFor = 3s;
// From the restarted phone's first beacon; the phone needs a few hundred
// milliseconds of its own to start streaming once connected.
constexpr auto kBackWithin = 3s;

std::unique_ptr<PhoneProcess> startPhone(const PhoneNetwork& network) {
    return lumox::test::startBeaconingPhone(network,
                                            lumox::test::BeaconingPhone("02000000000000000000000000000c01"));
}

TEST(PhoneRestartTest, AKilledPhoneStreamsAgainSoonAfterItIsBack) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    std::string why;
    auto network = PhoneNetwork::create(why);
    ASSERT_TRUE(network) << why;
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    auto phone = startPhone(*network);
    ASSERT_TRUE(phone->waitListening());
    ASSERT_TRUE(phone->waitForLine("stream-active", 30s));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::this_thread::sleep_for(kStreamFor);
        ::kill(phone->pid(), SIGKILL);
        phone.reset();
        std::this_thread::sleep_for(kAwayFor);
        phone = startPhone(*network);
        ASSERT_TRUE(phone->waitListening());
        ASSERT_TRUE(phone->waitForLine("beacon-sent", 5s));
        EXPECT_TRUE(phone->waitForLine("stream-active", kBackWithin));
    }
}

}  // namespace
