// A host callback that throws on an engine thread (a C++ host whose handler
// runs out of memory) does not end the process: the link thread that called
// it ends the connection as failed (state 1) and the instance connects again;
// the frame writer drops the picture whose size report threw and writes the
// next ones. Each failure reaches the phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <regex>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

std::atomic<int> menuCalls{0};
std::atomic<int> sizeCalls{0};

// The first of each throws.
int32_t throwingMenu(int32_t, const char*) {
    if (menuCalls.fetch_add(1) == 0) throw std::bad_alloc();
    return 0;
}
void throwingVideoSize(int32_t, int32_t, int32_t) {
    if (sizeCalls.fetch_add(1) == 0) throw std::bad_alloc();
}

TEST(ThrowingHostTest, ALinkThreadCallbackThatThrowsFailsTheConnectionAndTheNextOneStreams) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "0", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "Throwing", "--formats",
                                     "640x480@30"});
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("THROW1", phone.infoPort(), phone.controlPort());
    host.start(1);
    host.setCallback(0, nullptr, throwingVideoSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     throwingMenu);
    ASSERT_EQ(host.open(), 0);

    // The hello's menu callback threw on the link's thread: that connection
    // failed (2, then 1), and the next one streams (3).
    ASSERT_TRUE(host.waitUntil(
        [](const auto& s) {
            const auto it = s.statuses.find(0);
            if (it == s.statuses.end()) return false;
            const auto& seen = it->second;
            const auto failed = std::find(seen.begin(), seen.end(), 1);
            return failed != seen.end() && std::find(seen.begin(), failed, 2) != failed &&
                   std::find(failed, seen.end(), 3) != seen.end();
        },
        60s));
    EXPECT_GE(menuCalls.load(), 2);
    // The failure went to the phone with the next connection: the message's
    // handling met the exception (the link's thread would have caught it
    // too, as "so" 124).
    EXPECT_TRUE(phone.waitForLine(std::regex("diagnostic-report .*we:qc:813.*"), 10s));

    // The first picture's size report threw on the writer's thread: that
    // picture was dropped, the later ones reach the camera, every one.
    vcam.skipSeen();
    constexpr int kFrames = 30;
    for (int i = 0; i < kFrames; ++i) ASSERT_FALSE(vcam.waitFor("frame index=0", 10000).empty()) << i;
    EXPECT_EQ(sizeCalls.load(), 1);  // the size was remembered before the call
    // The record goes to the phone with its next ping.
    EXPECT_TRUE(phone.waitForLine(std::regex("diagnostic-report .*we:s:199.*"), 10s));
}

}  // namespace
