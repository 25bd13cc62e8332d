// A test killed by its time-out (SIGKILL, no destructors) must leave none of
// the tools it started running: the process runners tie them to the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "phone_process.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return true;
    return state == "Z" || state == "X";
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ended(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return ended(pid);
}

// A child of this process running the named program, or -1.
pid_t childNamed(const std::string& name) {
    const std::string parent = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        if (stat >> pid >> comm >> state >> ppid && comm == "(" + name + ")" && ppid == parent)
            return pid_t(std::stol(pid));
    }
    return -1;
}

enum class Tool { kVcam, kPhone };

// Starts the tool in a child "test" process, which reports the tool's pid and
// then hangs until it is killed the way ctest kills a test that ran too long.
pid_t toolOfAKilledTest(Tool tool) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t test = ::fork();
    if (test < 0) return -1;
    if (test == 0) {
        ::close(report[0]);
        pid_t child = -1;
        if (tool == Tool::kVcam) {
            auto* vcam = new lumox::test::VcamProcess({"--no-frame-lines", "--no-audio-lines"});
            if (vcam->ready()) child = childNamed("lumox-vcam");
        } else {
            auto* phone = new lumox::test::PhoneProcess({"--bind", "127.0.0.1", "--control-port", "0", "--info-port",
                                                         "0", "--no-audio"});
            if (phone->waitListening()) child = phone->pid();
        }
        (void)!::write(report[1], &child, sizeof child);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t child = -1;
    if (::read(report[0], &child, sizeof child) != ssize_t(sizeof child)) child = -1;
    ::close(report[0]);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    return child;
}

TEST(KilledTestCleanup, TheToolsOfAKilledTestEndWithIt) {
    for (Tool tool : {Tool::kVcam, Tool::kPhone}) {
        lumox::test::TempConfigHome home;
        // The killed test cannot remove its temporary directories: they go
        // into one that this test removes.
        const std::string scratch = lumox::test::makeTemporaryDirectory("lumox-killed-test");
        ASSERT_FALSE(scratch.empty());
        const std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", scratch.c_str(), 1);
        const pid_t child = toolOfAKilledTest(tool);
        if (previous.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
        ASSERT_GT(child, 0) << "the tool did not start";
        const bool gone = endsWithin(child, 5s);
        if (!gone) ::kill(child, SIGKILL);
        EXPECT_TRUE(gone) << (tool == Tool::kVcam ? "lumox-vcam" : "lumox-phone") << " outlived the killed test";
    }
}

}  // namespace
