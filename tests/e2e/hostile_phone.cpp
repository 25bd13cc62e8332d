// Hostile phones next to a good one, two instances. One sends PhoneInfo, Hello
// and then a header of length 0, which ends every connection to it before it
// streams; the other breaks the framing right after its first pictures. Both
// are backed off like phones that refuse, so each is connected only a few
// times, and the good phone streams within seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::loopbackPhoneArgs;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// Connections to each hostile phone allowed while the good one gets going and
// streams for a few seconds: back-off allows about one a second at first,
// then fewer. Without it a hostile phone is connected several times a second.
constexpr std::size_t kMostHostileConnections = 10;

TEST(HostilePhoneTest, AGoodPhoneStreamsWhateverAHostileOneDoes) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--instances", "2", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess hostile(
        loopbackPhoneArgs("01000000000000000000000000000081", "Hostile", {"--misbehave", "zero-length-header"}));
    lumox::test::PhoneProcess broken(loopbackPhoneArgs("03000000000000000000000000000083", "Broken",
                                                       {"--misbehave", "undersize", "--misbehave-after", "2"}));
    lumox::test::PhoneProcess good(loopbackPhoneArgs("02000000000000000000000000000082", "Good"));
    ASSERT_TRUE(hostile.waitListening());
    ASSERT_TRUE(broken.waitListening());
    ASSERT_TRUE(good.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    // The hostile phones are found first, so with equal scores they are chosen first.
    host.addAdbDevice("HOSTILE", hostile.infoPort(), hostile.controlPort());
    host.addAdbDevice("BROKEN", broken.infoPort(), broken.controlPort());
    host.addAdbDevice("GOOD", good.infoPort(), good.controlPort());
    host.start(2);
    ASSERT_EQ(host.open(), 0);
    ASSERT_EQ(host.open(), 1);

    ASSERT_TRUE(hostile.waitForLine("misbehave zero-length-header", 40s));
    const auto streaming = [](const EngineHost::State& s) {
        return s.listed(0, "2|Good [USB]|1") || s.listed(1, "2|Good [USB]|1");
    };
    ASSERT_TRUE(host.waitUntil(streaming, 15s));
    // Its pictures are decoded: the host hears their size.
    EXPECT_TRUE(host.waitUntil(
        [](const EngineHost::State& s) {
            for (const auto& [index, size] : s.videoSize)
                if (size == std::pair<int, int>(640, 480)) return true;
            return false;
        },
        10s));
    std::this_thread::sleep_for(3s);
    EXPECT_LE(hostile.countLines("misbehave zero-length-header"), kMostHostileConnections);
    EXPECT_LE(broken.countLines("misbehave undersize"), kMostHostileConnections);
    EXPECT_FALSE(good.hasLine("misbehave"));
}

}  // namespace
