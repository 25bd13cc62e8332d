// A phone that another instance takes over leaves the first instance's camera
// on the placeholder, as a disconnect would, instead of frozen on the phone's
// last picture (which would look like a live camera).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::currentIs;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

TEST(TakeoverPlaceholderTest, TheInstanceThatLostItsPhoneShowsThePlaceholderAgain) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--instances", "2", "--open", "640x480", "--format", "1", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone(lumox::test::loopbackPhoneArgs("05000000000000000000000000000005", "Only"));
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("ONLY", phone.infoPort(), phone.controlPort());
    host.start(2);
    ASSERT_EQ(host.open(), 0);
    ASSERT_EQ(host.open(), 1);

    ASSERT_TRUE(host.waitUntil(currentIs(0, "5"), 40s));
    host.selectPhone(1, "5");
    ASSERT_TRUE(host.waitUntil(currentIs(1, "5"), 20s));

    // Instance 0 has no phone left: its camera gets placeholder frames again
    // (about ten a second) rather than nothing.
    vcam.skipSeen();
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(vcam.waitFor("frame index=0", 3000).empty()) << "frame " << i;
}

}  // namespace
