// A phone whose every route fails, on each of the three kinds of route: an
// iPhone behind usbmuxd whose control port refuses, a phone on the network
// whose control port refuses, and an Android phone whose adb forward of the
// control port leads nowhere (last: the adb bridge looks at its devices only
// every 30 s, so that phone is not gone soon after its case). The engine tries each again about once a second at
// most and backs off, so over several seconds the host hears a handful of
// states, not a storm, and the phone is still tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "fake_usbmuxd.h"
#include "network_namespace.h"
#include "phone_network.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::FakeUsbmuxd;
using lumox::test::PhoneNetwork;
using lumox::test::PhoneProcess;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// How long the states are counted after the first failed attempt, and the most
// an engine that tries at most about once a second reports in that time (two
// states per attempt, and room for one route that turns up late and starts the
// back-off again). Backed off, the attempts come 1 s and 3 s after the first
// failure; without back-off the same time brings a hundred to thousands.
constexpr auto kWindow = 6s;
constexpr std::size_t kMostStatesInWindow = 16;
// A port on which nothing listens, in any namespace of the test.
constexpr int kNothingListens = 1;

struct Environment {
    FakeUsbmuxd& usbmuxd;
    EngineHost& host;
    PhoneNetwork& network;
};

// What keeps one case's failing phone alive; destroying it takes the phone away.
struct FailingPhone {
    std::unique_ptr<PhoneProcess> phone;
    std::function<void()> remove;
    ~FailingPhone() {
        if (remove) remove();
    }
};

struct RouteCase {
    const char* route;
    std::function<std::unique_ptr<FailingPhone>(Environment&)> start;
    // The phone's line that shows the engine has found it (its information
    // port probed), or none when it is found by its beacons.
    const char* foundLine;
};

std::vector<std::string> loopbackPhone(const char* id, const char* kind) {
    return {"--bind", "127.0.0.1", "--control-port", "0",      "--info-port", "0",         "--id",
            id,       "--name",    "Refusing",       "--kind", kind,          "--no-audio"};
}

const RouteCase kCases[] = {
    {"usbmuxd, control port refused",
     [](Environment& env) {
         auto failing = std::make_unique<FailingPhone>();
         failing->phone = std::make_unique<PhoneProcess>(loopbackPhone("07000000000000000000000000000071", "7"));
         if (!failing->phone->waitListening()) return std::unique_ptr<FailingPhone>();
         // Only the information port is relayed: the control port refuses.
         const std::map<std::uint16_t, std::uint16_t> ports{{4697, std::uint16_t(failing->phone->infoPort())}};
         if (!env.usbmuxd.attach(31, FakeUsbmuxd::Connection::kUsb, ports)) return std::unique_ptr<FailingPhone>();
         failing->remove = [&env] { env.usbmuxd.detach(31); };
         return failing;
     },
     "info-probe"},
    {"network, control port refused",
     [](Environment& env) {
         auto failing = std::make_unique<FailingPhone>();
         // Beacons name the phone's address; its control port is not the one
         // the engine connects to, so the connection is refused.
         failing->phone = std::make_unique<PhoneProcess>(
             std::vector<std::string>{"--control-port", "4700", "--info-port", "4701", "--id",
                                      "02000000000000000000000000000073", "--name", "Refusing", "--no-audio",
                                      "--beacon", "--beacon-interval", "0.2", "--beacon-interface",
                                      PhoneNetwork::kPhoneInterface},
             std::vector<std::string>{"nsenter", "--net=" + env.network.phoneNamespace(), "--"});
         if (!failing->phone->waitListening()) return std::unique_ptr<FailingPhone>();
         return failing;
     },
     nullptr},
    {"adb, control forward leads nowhere",
     [](Environment& env) {
         auto failing = std::make_unique<FailingPhone>();
         failing->phone = std::make_unique<PhoneProcess>(loopbackPhone("02000000000000000000000000000072", "2"));
         if (!failing->phone->waitListening()) return std::unique_ptr<FailingPhone>();
         // The forwarded control port accepts and closes at once, as adb does
         // when nothing listens on the device.
         env.host.addAdbDevice("NOWHERE", failing->phone->infoPort(), kNothingListens);
         failing->remove = [&env] {
             std::ofstream(env.host.home().path() + "/devices.txt") << "List of devices attached\n";
         };
         return failing;
     },
     "info-probe"},
};

std::size_t statesOf(EngineHost& host) { return host.snapshot().statuses[0].size(); }

// Waits until the host has heard no state for `quiet`, at most `limit`.
void waitForQuiet(EngineHost& host, std::chrono::seconds quiet, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::size_t seen = statesOf(host);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end && std::chrono::steady_clock::now() - since < quiet) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = statesOf(host);
        if (now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        }
    }
}

TEST(RetryBackoffTest, APhoneWhoseRoutesAllFailIsRetriedAboutOnceASecondAtMost) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    std::string why;
    std::unique_ptr<PhoneNetwork> network = PhoneNetwork::create(why);
    if (!network) GTEST_SKIP() << why;
    FakeUsbmuxd usbmuxd;
    ASSERT_TRUE(usbmuxd.ready());
    lumox::test::VcamProcess vcam({"--instances", "1", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    Environment env{usbmuxd, host, *network};

    for (const RouteCase& c : kCases) {
        SCOPED_TRACE(c.route);
        std::unique_ptr<FailingPhone> failing = c.start(env);
        ASSERT_TRUE(failing);
        // The adb bridge reads its device list every 30 s.
        if (c.foundLine) {
            ASSERT_TRUE(failing->phone->waitForLine(c.foundLine, 45s));
        }
        const std::size_t before = statesOf(host);

        // The first attempt: connecting, then failed or closed.
        ASSERT_TRUE(host.waitUntil(
            [&](const EngineHost::State& s) {
                const auto it = s.statuses.find(0);
                return it != s.statuses.end() && it->second.size() >= before + 2;
            },
            40s));
        const std::size_t start = statesOf(host);
        std::this_thread::sleep_for(kWindow);
        const std::vector<int> all = host.snapshot().statuses[0];
        const std::vector<int> window(all.begin() + std::ptrdiff_t(start), all.end());
        EXPECT_LE(window.size(), kMostStatesInWindow) << ::testing::PrintToString(window);
        // Backing off is not giving up: the phone was tried again.
        EXPECT_NE(std::find(window.begin(), window.end(), 2), window.end());

        failing.reset();
        waitForQuiet(host, 3s, 20s);
    }
}

}  // namespace
