// A test killed by its time-out (SIGKILL, no destructors) must leave none of
// the tools it started running: the process runners tie them to the test,
// and the stand-in adb's relays end with the process that asked for them.
// What a killed driver leaves in /dev/shm goes at the next start in its
// device directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "network_namespace.h"
#include "phone_process.h"
#include "platform/kernel.h"
#include "temp_config.h"
#include "tied_child.h"
#include "vcam_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// A task's /proc stat says it has ended (or it is gone).
bool taskEnded(const std::filesystem::path& statFile) {
    std::ifstream stat(statFile);
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return true;
    return state == "Z" || state == "X";
}

// Gone, or a zombie waiting for whoever adopted it. A leader thread that has
// ended shows as a zombie while its other threads still end (and still hold
// the process's files), so every thread must have.
bool ended(pid_t pid) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (!taskEnded(process / "stat")) return false;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error))
        if (!taskEnded(task.path() / "stat")) return false;
    return true;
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

// Runs the stand-in adb's `forward` from this process, as the engine does,
// and returns the relay it left running.
pid_t adbRelay(const std::string& adbDirectory) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    const std::string port = std::to_string(ntohs(address.sin_port));
    ::close(probe);
    std::string program = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb/adb";
    std::vector<std::string> arguments{program, "-s", "KILLED1", "forward", "tcp:" + port, "tcp:4697"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    setenv("LUMOX_FAKE_ADB_DIR", adbDirectory.c_str(), 1);
    const pid_t adb = lumox::test::spawnTiedChild(program.c_str(), argv.data(), environ, -1, -1, false);
    if (adb < 0 || ::waitpid(adb, nullptr, 0) != adb) return -1;
    // The relay writes its pid file once it has daemonized.
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(adbDirectory + "/relay-" + port + ".pid");
        pid_t relay = -1;
        if (file >> relay) return relay;
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

enum class Tool { kVcam, kPhone, kAdbRelay };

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
        } else if (tool == Tool::kAdbRelay) {
            child = adbRelay(std::string(std::getenv("TMPDIR")));
        } else {
            auto* phone = new lumox::test::PhoneProcess(
                {"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--no-audio"});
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

// The shared memory of a killed driver stays until the next start in its
// device directory, which never comes for a killed test's directory: do what
// that start does, for each driver directory under `root`.
void removeAbandonedObjectsUnder(const std::string& root) {
    const char* current = std::getenv("LUMOX_DEVICE_DIR");
    const std::string previous = current ? current : "";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path().filename().string().rfind("lumox-vcam", 0) != 0) continue;
        setenv("LUMOX_DEVICE_DIR", (entry.path() / "devices").c_str(), 1);
        lumox::platform::removeAbandonedKernelObjects();
    }
    if (current)
        setenv("LUMOX_DEVICE_DIR", previous.c_str(), 1);
    else
        unsetenv("LUMOX_DEVICE_DIR");
}

TEST(KilledTestCleanup, TheToolsOfAKilledTestEndWithIt) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    for (Tool tool : {Tool::kVcam, Tool::kPhone, Tool::kAdbRelay}) {
        lumox::test::TempConfigHome home;
        // The killed test cannot remove its temporary directories: they go
        // into one that this test removes.
        const std::string scratch = lumox::test::makeTemporaryDirectory("lumox-killed-test");
        ASSERT_FALSE(scratch.empty());
        const std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", scratch.c_str(), 1);
        const pid_t child = toolOfAKilledTest(tool);
        if (previous.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previous.c_str(), 1);
        const bool gone = child > 0 && endsWithin(child, 10s);
        if (child > 0 && !gone) ::kill(child, SIGKILL);
        if (tool == Tool::kVcam) removeAbandonedObjectsUnder(scratch);
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
        const char* name = tool == Tool::kVcam    ? "lumox-vcam"
                           : tool == Tool::kPhone ? "lumox-phone"
                                                  : "the adb relay";
        ASSERT_GT(child, 0) << name << " did not start";
        EXPECT_TRUE(gone) << name << " outlived the killed test";
    }
}

}  // namespace
