// PipedProcess on Linux (posix_spawnp with one pipe for standard output and
// standard error): programs that cannot be started give their system error,
// and a started one's output arrives with "\r\n" line ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "temp_config.h"

namespace lumox {
namespace {

using platform::PipedProcess;

constexpr unsigned kReadWaitMs = 10000;

std::string readAll(PipedProcess& process) {
    std::string output;
    char buffer[256];
    std::size_t got = 0;
    while (process.read(buffer, sizeof buffer, kReadWaitMs, got) == PipedProcess::ReadResult::kData)
        output.append(buffer, got);
    return output;
}

// A program that cannot run is refused with the error the system gave, and
// no process is left to reap.
TEST(PipedProcessLinux, AProgramThatCannotRunGivesItsSystemError) {
    const std::string dir = test::makeTemporaryDirectory("lumox-spawn");
    ASSERT_FALSE(dir.empty());
    const std::string notExecutable = dir + "/not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\necho never\n";
    ASSERT_EQ(chmod(notExecutable.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        long error;
    };
    const Case cases[] = {
        {"no program at all", {}, EINVAL},
        {"a program on no search path", {"lumox-no-such-program-anywhere", "devices"}, ENOENT},
        {"a path that does not exist", {dir + "/missing", "devices"}, ENOENT},
        {"a file that may not be run", {notExecutable}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipedProcess::StartResult result = PipedProcess::StartResult::kStarted;
        long error = -1;
        auto process = PipedProcess::start(c.argv, result, error);
        EXPECT_FALSE(process);
        EXPECT_EQ(result, PipedProcess::StartResult::kSpawnFailed);
        EXPECT_EQ(error, c.error);
    }
    std::remove(notExecutable.c_str());
    rmdir(dir.c_str());
}

TEST(PipedProcessLinux, OutputAndErrorShareThePipeWithCrlfLineEnds) {
    PipedProcess::StartResult result;
    long error = -1;
    // A line already ending in "\r\n" keeps its single carriage return.
    auto process = PipedProcess::start(
        {"sh", "-c", "echo 'out one'; echo 'err two' >&2; printf 'crlf\\r\\n'; echo \"$0\"", "a b;c"}, result,
        error);
    ASSERT_EQ(result, PipedProcess::StartResult::kStarted) << error;
    ASSERT_TRUE(process);
    EXPECT_EQ(readAll(*process), "out one\r\nerr two\r\ncrlf\r\na b;c\r\n");
    EXPECT_TRUE(process->waitForExit(kReadWaitMs));
}

// A child that never ends is ended by stop() and reaped: its id is gone.
TEST(PipedProcessLinux, StopEndsAndReapsAChildThatNeverEnds) {
    PipedProcess::StartResult result;
    long error = -1;
    auto process = PipedProcess::start({"sleep", "600"}, result, error);
    ASSERT_TRUE(process) << error;
    const long id = process->id();
    ASSERT_GT(id, 0);
    EXPECT_FALSE(process->waitForExit(0));
    char buffer[16];
    std::size_t got = 1;
    EXPECT_EQ(process->read(buffer, sizeof buffer, 50, got), PipedProcess::ReadResult::kTimedOut);
    EXPECT_EQ(got, 0u);
    process->stop();
    EXPECT_TRUE(kill(pid_t(id), 0) != 0 && errno == ESRCH) << "child " << id << " left behind";
    EXPECT_TRUE(process->waitForExit(0));
    process->stop();  // a second stop does nothing
}

}  // namespace
}  // namespace lumox
