// While phones beacon, the host hears the phone list about once a second (a
// host may age its entries by it), however often the beacons come, and the
// list's repeats bring no further connection attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr auto kWindow = 6s;
// About one list a second: at least 4 and at most 9 in the window. Beacons
// come five times a second from each of two addresses, so a list per report
// would be about 60.
constexpr std::size_t kFewestLists = 4;
constexpr std::size_t kMostLists = 9;

std::size_t currentLines(const EngineHost::State& state) {
    const auto found = state.lists.find(0);
    if (found == state.lists.end()) return 0;
    return std::size_t(std::count(found->second.begin(), found->second.end(), "2|Phone [WiFi]|1"));
}

TEST(PhoneListTest, TheListRepeatsAboutOnceASecondWhilePhonesBeacon) {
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

    auto phone = lumox::test::startBeaconingPhone(
        *network,
        lumox::test::BeaconingPhone("02000000000000000000000000000d01").with({"--beacon-interval", "0.2"}));
    ASSERT_TRUE(phone->waitListening());
    ASSERT_TRUE(host.waitUntil([](const EngineHost::State& s) { return currentLines(s) > 0; }, 30s));

    const std::size_t before = currentLines(host.snapshot());
    std::this_thread::sleep_for(kWindow);
    const std::size_t lists = currentLines(host.snapshot()) - before;
    EXPECT_GE(lists, kFewestLists);
    EXPECT_LE(lists, kMostLists);
    EXPECT_EQ(phone->countLines("engine-connected"), 1u);
}

}  // namespace
