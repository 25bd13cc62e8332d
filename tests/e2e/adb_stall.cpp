// An adb that keeps its output open without ending: EUninitialize must still
// return, and the stalled child must be ended and reaped (no process of that
// id remains, not even a zombie).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// A guard against a hang, far above the time a working stop takes.
constexpr auto kHangGuard = 20s;

std::vector<pid_t> stalledPids(const std::string& directory) {
    std::ifstream in(directory + "/stall.pids");
    std::vector<pid_t> pids;
    for (long pid; in >> pid;) pids.push_back(pid_t(pid));
    return pids;
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(AdbStall, EUninitializeEndsAndReapsAStalledAdb) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::EngineHost host;
    ASSERT_TRUE(host.loaded());
    const std::string directory = host.home().path();
    std::ofstream(directory + "/stall") << "";
    host.start(1);

    // The watcher's first listing is the stalled one.
    std::vector<pid_t> pids;
    for (int attempt = 0; attempt < 200 && pids.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        pids = stalledPids(directory);
    }
    ASSERT_FALSE(pids.empty()) << "the stand-in adb never stalled";

    auto uninitialized = std::async(std::launch::async, [&] { host.uninitialize(0); });
    const bool returned = uninitialized.wait_for(kHangGuard) == std::future_status::ready;
    if (!returned)
        for (pid_t pid : stalledPids(directory)) kill(pid, SIGKILL);  // frees the hung stop, so the test ends
    uninitialized.wait();
    EXPECT_TRUE(returned) << "EUninitialize hung on the stalled adb";
    for (pid_t pid : stalledPids(directory)) EXPECT_TRUE(processGone(pid)) << "adb " << pid << " was left behind";
}

}  // namespace
