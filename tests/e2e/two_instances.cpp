// Two opened instances and two phones on "USB": the control threads share the
// phones out, and selecting the phone of the other instance moves it over.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::currentIs;
using lumox::test::EngineHost;
using lumox::test::loopbackPhoneArgs;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

TEST(TwoInstancesTest, PhonesAreSharedOutAndASelectionMovesAPhoneOver) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--instances", "2", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess first(loopbackPhoneArgs("01000000000000000000000000000001", "First"));
    lumox::test::PhoneProcess second(loopbackPhoneArgs("02000000000000000000000000000002", "Second"));
    ASSERT_TRUE(first.waitListening());
    ASSERT_TRUE(second.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("ONE", first.infoPort(), first.controlPort());
    host.addAdbDevice("TWO", second.infoPort(), second.controlPort());
    host.start(2);
    ASSERT_EQ(host.open(), 0);
    ASSERT_EQ(host.open(), 1);

    // Equal scores: instance 0 takes the first phone found, instance 1 the other.
    ASSERT_TRUE(host.waitUntil(currentIs(0, "1"), 40s));
    ASSERT_TRUE(host.waitUntil(currentIs(1, "2"), 20s));

    // Instance 0 asks for instance 1's phone: instance 1 loses it and takes the
    // phone instance 0 let go.
    host.selectPhone(0, "2");
    EXPECT_TRUE(host.waitUntil(currentIs(0, "2"), 20s));
    EXPECT_TRUE(host.waitUntil(currentIs(1, "1"), 20s));
}

}  // namespace
