// Creating and destroying the instances again and again, as a host that
// restarts its camera does, holds no more of the process's resources at the
// end than after the first round.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "eventually.h"
#include "loaded_engine.h"
#include "temp_config.h"

namespace {

constexpr int kCycles = 40;

// No usbmuxd can be reached (its socket is a path that does not exist), so
// instance 0's usbmuxd watcher waits for one the whole time; no devices
// exist, and the stand-in adb lists none.
void withoutServices(const lumox::test::TempConfigHome& home) {
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + home.path() + "/no-usbmuxd").c_str(), 1);
    setenv("LUMOX_DEVICE_DIR", (home.path() + "/devices").c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home.path().c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);
}

// How often the stand-in adb was asked for its device list.
int adbListings(const lumox::test::TempConfigHome& home) {
    std::ifstream log(home.path() + "/commands.log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line == "adb devices") ++count;
    return count;
}

// One round: the instance lives until its adb watcher has listed the devices
// once, by which time its usbmuxd watcher has long been waiting too.
bool cycle(const lumox::test::LoadedEngine& engine, const lumox::test::TempConfigHome& home) {
    const int listings = adbListings(home);
    engine.initialize(1, nullptr);
    const bool listed = lumox::test::eventually([&] { return adbListings(home) > listings; });
    engine.uninitialize(0);
    return listed;
}

void cycleInstances() {
    lumox::test::TempConfigHome home;
    withoutServices(home);
    const lumox::test::LoadedEngine engine = lumox::test::loadEngine();
    // The first round may open what the process keeps (the settings store,
    // the library's own state); every later one must give back all it took.
    if (!cycle(engine, home)) std::_Exit(3);
    const int before = lumox::test::openDescriptorCount();
    for (int i = 0; i < kCycles; ++i)
        if (!cycle(engine, home)) std::_Exit(3);
    const int after = lumox::test::openDescriptorCount();
    if (before < 0 || after != before) {
        std::fprintf(stderr, "open descriptors: %d before, %d after %d cycles\n", before, after, kCycles);
        std::_Exit(1);
    }
    std::_Exit(0);
}

// The process's threads.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// A host that initialises again over a live instance keeps that instance:
// destroying the slot afterwards leaves no instance's threads running.
void initializeTwice() {
    lumox::test::TempConfigHome home;
    withoutServices(home);
    const lumox::test::LoadedEngine engine = lumox::test::loadEngine();
    if (!cycle(engine, home)) std::_Exit(3);
    const int before = threadCount();
    const int listings = adbListings(home);
    engine.initialize(1, nullptr);
    if (!lumox::test::eventually([&] { return adbListings(home) > listings; })) std::_Exit(3);
    engine.initialize(1, nullptr);
    engine.uninitialize(0);
    const int after = threadCount();
    if (before < 0 || after != before) {
        std::fprintf(stderr, "threads: %d before, %d after initialising twice\n", before, after);
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(InstanceCycles, InitializeAndUninitializeLeaveNoDescriptorBehind) {
    EXPECT_EXIT(cycleInstances(), ::testing::ExitedWithCode(0), "");
}

TEST(InstanceCycles, InitializeOverALiveInstanceKeepsIt) {
    EXPECT_EXIT(initializeTwice(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
