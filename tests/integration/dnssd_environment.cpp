// The DNS-SD layer must not change the environment once threads run: a child
// process started meanwhile on another thread (as the adb watcher starts adb)
// reads the whole environment, which a change may move and free under it.
// ThreadSanitizer shows the race; without it this checks that both go on.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include "platform/dnssd.h"

extern char** environ;

namespace lumox {
namespace {

void noBrowseReply(platform::bonjour::ServiceRef, std::uint32_t, std::uint32_t, platform::bonjour::Error,
                   const char*, const char*, const char*, void*) {}

// Starts `true` and waits for it; false when it could not start.
bool runTrue() {
    char program[] = "true";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DnssdEnvironment, FirstUseLeavesTheEnvironmentAloneWhileAChildStarts) {
    // Set as the library was loaded, before any thread ran.
    EXPECT_STREQ(std::getenv("AVAHI_COMPAT_NOWARN"), "1");
    // As a host might have: the variable gone (the compatibility library
    // then prints its warning) and an environment already changed once, so a
    // further change would reallocate it. The layer's first use is ahead.
    ::unsetenv("AVAHI_COMPAT_NOWARN");
    ASSERT_EQ(::setenv("LUMOX_DNSSD_ENVIRONMENT_TEST", "1", 1), 0);

    constexpr int kChildren = 5;
    std::latch bothReady(2);
    std::atomic<int> started{0};
    std::thread spawner([&] {
        bothReady.arrive_and_wait();
        for (int i = 0; i < kChildren; ++i)
            if (runTrue()) started.fetch_add(1, std::memory_order_relaxed);
    });
    bothReady.arrive_and_wait();
    platform::bonjour::ServiceRef ref = nullptr;
    // No daemon here: the browse may fail; what matters is the first use.
    if (platform::bonjour::browse(&ref, 0, 0, "_lumoxwebcam._tcp", nullptr, noBrowseReply, nullptr) ==
        platform::bonjour::kNoError)
        platform::bonjour::refDeallocate(ref);
    spawner.join();
    EXPECT_EQ(started.load(), kChildren);
}

}  // namespace
}  // namespace lumox
