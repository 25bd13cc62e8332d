// A test process that dies without running its destructors (a sanitizer's
// report, a crash, a time-out) must leave none of the phone network's
// processes behind: a leftover that keeps the test's output open stalls the
// test runner until its time-out, and leftover daemons keep running.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "network_namespace.h"
#include "phone_network.h"
#include "user_namespace.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = test::usePrivateNetwork();

constexpr auto kCleanupLimit = 10s;

// Exit statuses of the dying child when it could not set up its side.
enum ChildStatus : int { kNoNetwork = 20, kNoDaemons = 21 };

// True once no process's command line mentions `text`. A process that ends
// while its command line is read (the read fails with ESRCH, which the
// stream reports by throwing) mentions nothing any more.
bool noProcessMentions(const std::string& text) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        if (line.find(text) != std::string::npos) return false;
    }
    return true;
}

// True when `fd` reaches its end (every writer closed) before `limit`.
bool endOfFileWithin(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) return false;
    }
}

TEST(PhoneNetworkCleanup, ADyingTestLeavesNoProcessBehind) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = test::avahiDaemonProblem(); !why.empty()) GTEST_SKIP() << why;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumox-cleanup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    int output[2];
    ASSERT_EQ(::pipe(output), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The dying test: its output is the pipe, as a test runner's is.
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        std::string why;
        auto network = test::PhoneNetwork::create(why);
        if (!network) ::_exit(kNoNetwork);
        auto daemons = test::AvahiSide::start(dir + "/phone", "lumoxcleanup", test::PhoneNetwork::kPhoneInterface,
                                              network->phoneNamespace(), why);
        if (!daemons) ::_exit(kNoDaemons);
        ::_exit(0);  // no destructors run
    }
    ::close(output[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not set up the phone network and its daemons";

    EXPECT_TRUE(endOfFileWithin(output[0], kCleanupLimit)) << "something still holds the dead test's output";
    ::close(output[0]);
    const auto end = std::chrono::steady_clock::now() + kCleanupLimit;
    bool gone = noProcessMentions(dir);
    while (!gone && std::chrono::steady_clock::now() < end) {
        ::usleep(20'000);
        gone = noProcessMentions(dir);
    }
    EXPECT_TRUE(gone) << "a daemon of the dead test still runs";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumox
