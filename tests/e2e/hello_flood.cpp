// A phone that floods the engine with hellos on its connection (each rebuilds
// the decoder, clears the frames and asks the host for a menu), through the
// real library as a host loads it: the connection ends after a handful of
// format menus.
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
using lumox::test::loopbackPhoneArgs;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// A hello comes back every 2 s after an allowance of 8: one connection asks
// the host for at most 9 menus (8 hellos and one that came back).
constexpr int kMostMenusPerConnection = 9;

TEST(HelloFloodTest, AFloodOfHellosEndsTheConnection) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(loopbackPhoneArgs("2e000000000000000000000000000079", "Hellos",
                                                      {"--misbehave", "hello-flood", "--misbehave-after", "5"}));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("HELLOS", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);

    ASSERT_TRUE(phone.waitForLine("misbehave hello-flood", 40s));
    ASSERT_TRUE(phone.waitForLine("engine-disconnected", 10s));
    EXPECT_LE(host.snapshot().menus[0], kMostMenusPerConnection);
    // Each hello the engine acted upon got its version reply; most got none.
    // Counted up to the end of that connection (the engine may connect again).
    std::size_t versions = 0;
    for (const std::string& line : phone.lines()) {
        if (line.rfind("engine-disconnected", 0) == 0) break;
        if (line.rfind("engine-version", 0) == 0) ++versions;
    }
    EXPECT_LE(versions, std::size_t(kMostMenusPerConnection));
}

}  // namespace
