// The exported interface as a host sees it: the real shared library loaded
// with dlopen. Its state is process-wide, so every scenario runs in a child
// process of its own (death-test style) and exits 0 when all its checks held.
#include <malloc.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_require.h"
#include "engine.h"
#include "loaded_engine.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace {

using lumox::test::loadEngine;

struct StatusReport {
    int32_t index, status;
};
std::vector<StatusReport> statusReports;
void recordStatus(int32_t index, int32_t status) { statusReports.push_back({index, status}); }

// No virtual devices exist in an empty device directory, so every open fails
// at the microphone (-1) and starts nothing else (no discovery, no threads).
// Instance 0's adb bridge runs the stand-in adb, which lists no devices.
// With `keepDevices` the device directory stays the one set already. The
// configuration home is the test's (ExportsTest), made and removed by the
// parent: a child ends with _Exit, which runs no destructor.
void withoutDevices(bool keepDevices = false) {
    const std::string home = std::getenv("XDG_CONFIG_HOME");
    if (!keepDevices) setenv("LUMOX_DEVICE_DIR", (home + "/devices").c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home.c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);
}

// Reference FNV-1a over bytes taken as signed values, sign-extended.
uint64_t referenceHash(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= uint64_t(int64_t(static_cast<signed char>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void openConsumesSlotsInOrderAndReportsEachResult() {
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(6, recordStatus);
    for (int32_t n = 0; n < 4; ++n) LUMOX_CHILD_REQUIRE(api.open() == n);
    LUMOX_CHILD_REQUIRE(api.open() == -1);
    LUMOX_CHILD_REQUIRE(statusReports.size() == 4);
    for (int32_t n = 0; n < 4; ++n) {
        LUMOX_CHILD_REQUIRE(statusReports[n].index == n);
        LUMOX_CHILD_REQUIRE(statusReports[n].status < 0);  // the output set-up's error code
    }
    for (uint32_t i = 0; i < 4; ++i) api.uninitialize(i);
    std::_Exit(0);
}

void openAfterUninitializeOfAnUnopenedSlotDoesNotAdvance() {
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(2, recordStatus);
    api.uninitialize(0);
    LUMOX_CHILD_REQUIRE(api.open() == -1);
    LUMOX_CHILD_REQUIRE(api.open() == -1);
    LUMOX_CHILD_REQUIRE(statusReports.empty());
    api.uninitialize(1);
    std::_Exit(0);
}

void zeroCountCreatesNothing() {
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(0, recordStatus);
    LUMOX_CHILD_REQUIRE(api.open() == -1);
    LUMOX_CHILD_REQUIRE(api.setPasscode(reinterpret_cast<const uint8_t*>("0123456789abcdef"), "1234") == 0);
    api.uninitialize(0);
    LUMOX_CHILD_REQUIRE(statusReports.empty());
    std::_Exit(0);
}

void passcodeHashSignExtendsHighBytes() {
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(1, recordStatus);
    const uint8_t id[16] = {1, 2, 3};
    LUMOX_CHILD_REQUIRE(api.setPasscode(id, "") == 0xcbf29ce484222325ull);
    // ASCII hashes exactly as the published algorithm: FNV-1a 64 of "a".
    LUMOX_CHILD_REQUIRE(api.setPasscode(id, "a") == 0xaf63dc4c8601ec8cull);
    const std::string high = "\xC3\xA9t\xFF";
    LUMOX_CHILD_REQUIRE(api.setPasscode(id, high.c_str()) == referenceHash(high));
    uint64_t unsignedHash = 0xcbf29ce484222325ull;
    for (unsigned char c : high) unsignedHash = (unsignedHash ^ c) * 0x100000001b3ull;
    LUMOX_CHILD_REQUIRE(api.setPasscode(id, high.c_str()) != unsignedHash);
    api.uninitialize(0);
    std::_Exit(0);
}

void badIndexesAndEmptySlotsAreIgnored() {
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(1, recordStatus);
    for (uint32_t index : {1u, 3u, 4u, 7u, 0xFFFFFFFFu}) {
        api.setCallback(index, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
        api.setIdleCallback(index, nullptr);
        api.buttonEvent(index, 7, 100);
        api.focus(index, 0.5f, 0.5f, 1);
        api.focusDistance(index, 1, 0.5f);
        api.setVideoFormat(index, 4);
        api.selectPhone(index, "42");
        api.selectPhone(index, nullptr);
        api.uninitialize(index);
    }
    api.setActiveIdx(7);
    api.setActiveIdx(0xFFFFFFFFu);
    api.setBlank(1);
    api.refresh();
    // Instance 0 is untouched by all of that and still opens.
    LUMOX_CHILD_REQUIRE(api.open() == 0);
    LUMOX_CHILD_REQUIRE(statusReports.size() == 1);
    api.uninitialize(0);
    api.uninitialize(0);  // a second time finds the slot empty
    api.refresh();
    std::_Exit(0);
}

// The open result for an instance that could not get memory or a thread.
constexpr int32_t kOutOfResources = -7;

// Lets the process map only `headroom` more bytes than it holds now. Every
// thread allocates from the main heap, which is never trimmed, so that what
// the process holds does not shrink behind the limit's back.
void limitAddressSpace(std::size_t headroom) {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kilobytes = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kilobytes;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    LUMOX_CHILD_REQUIRE(kilobytes > 0);
    const rlimit limit{kilobytes * 1024 + headroom, kilobytes * 1024 + headroom};
    LUMOX_CHILD_REQUIRE(setrlimit(RLIMIT_AS, &limit) == 0);
}

// The two in-process frame slots (about 50 MB) cannot be had: EOpen reports
// an error instead of letting std::bad_alloc out, and the instance can still
// be destroyed.
void openWithoutMemoryForTheFrameSlots() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    withoutDevices();
    const auto api = loadEngine();
    api.initialize(1, recordStatus);
    limitAddressSpace(std::size_t(24) << 20);
    LUMOX_CHILD_REQUIRE(api.open() == 0);
    LUMOX_CHILD_REQUIRE(statusReports.size() == 1);
    LUMOX_CHILD_REQUIRE(statusReports[0].status == kOutOfResources);
    LUMOX_CHILD_REQUIRE(lumox::test::storedFailure() == "we:ob:181");
    api.uninitialize(0);
    std::_Exit(0);
}

// The output thread cannot be started (its stack does not fit): EOpen reports
// an error instead of letting std::system_error out. The driver runs in the
// parent, so it never outlives a child that dies.
void openWhenTheOutputThreadCannotStart() {
    // As above: one heap for every thread. Without it a thread's first
    // allocation under the limit wants an arena of its own, which cannot be
    // mapped; the usbmuxd client library's thread then failed an assertion on
    // the failed allocation and ended the process now and then.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    withoutDevices(true);
    const auto api = loadEngine();
    api.initialize(1, recordStatus);
    // The limit first, then the 1 GiB stacks: instance 0's discovery threads
    // run meanwhile, and a thread they started between the two used to get a
    // 1 GiB stack inside the limit, which left no room for the frame slots
    // ("ob" 181 instead of "s" 290).
    limitAddressSpace(std::size_t(256) << 20);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t(1) << 30);
    LUMOX_CHILD_REQUIRE(pthread_setattr_default_np(&attributes) == 0);
    LUMOX_CHILD_REQUIRE(api.open() == 0);
    LUMOX_CHILD_REQUIRE(statusReports.size() == 1);
    LUMOX_CHILD_REQUIRE(statusReports[0].status == kOutOfResources);
    LUMOX_CHILD_REQUIRE(lumox::test::storedFailure() == "we:s:290");
    api.uninitialize(0);
    std::_Exit(0);
}

// A preview render target that cannot be had (8192 x 8192 pixels, 256 MB):
// the preview export fails with a result instead of letting std::bad_alloc
// out, and hands out no surface.
void previewWithoutMemoryForItsSurface() {
    withoutDevices();
    const auto api = loadEngine();
    LUMOX_CHILD_REQUIRE(api.setSize(8192, 8192) == 0);
    limitAddressSpace(std::size_t(64) << 20);
    void* surface = reinterpret_cast<void*>(1);
    LUMOX_CHILD_REQUIRE(api.getBackBufferNoRef(&surface) < 0);
    LUMOX_CHILD_REQUIRE(surface == nullptr);
    api.destroy();
    std::_Exit(0);
}

// Every scenario's child runs with a configuration home of its test.
class ExportsTest : public ::testing::Test {
    lumox::test::TempConfigHome home_;
};
using ExportsResources = ExportsTest;

// The program's temporary directories go to a scratch directory of its own,
// which must be empty at the end: nothing a test or its children made is left.
class NothingLeftInTemp : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* tmp = std::getenv("TMPDIR")) previous_ = tmp;
        scratch_ = lumox::test::makeTemporaryDirectory("lumox-exports");
        ASSERT_FALSE(scratch_.empty());
        setenv("TMPDIR", scratch_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previous_.c_str(), 1);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_)) left.push_back(entry.path());
        for (const std::string& path : left) ADD_FAILURE() << "left behind: " << path;
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

private:
    std::string scratch_;
    std::string previous_;
};
[[maybe_unused]] ::testing::Environment* const nothingLeftInTemp =
    ::testing::AddGlobalTestEnvironment(new NothingLeftInTemp);

// Under AddressSanitizer or ThreadSanitizer the address space is fixed (the
// sanitizer's shadow memory), and ThreadSanitizer's allocator ends the
// process instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceIsFixed = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceIsFixed = true;
#else
constexpr bool kAddressSpaceIsFixed = false;
#endif
#else
constexpr bool kAddressSpaceIsFixed = false;
#endif

TEST_F(ExportsResources, OpenWithoutMemoryForTheFrameSlotsReportsAnError) {
    if (kAddressSpaceIsFixed) GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
    EXPECT_EXIT(openWithoutMemoryForTheFrameSlots(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsResources, OpenWhenTheOutputThreadCannotStartReportsAnError) {
    if (kAddressSpaceIsFixed) GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
    lumox::test::VcamProcess driver({"--mode", "device"});
    ASSERT_TRUE(driver.ready());
    EXPECT_EXIT(openWhenTheOutputThreadCannotStart(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsResources, PreviewWithoutMemoryForItsSurfaceFails) {
    if (kAddressSpaceIsFixed) GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
    EXPECT_EXIT(previewWithoutMemoryForItsSurface(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, OpenConsumesSlotsInOrderAndReportsEachResult) {
    EXPECT_EXIT(openConsumesSlotsInOrderAndReportsEachResult(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, OpenAfterUninitializeOfAnUnopenedSlotDoesNotAdvance) {
    EXPECT_EXIT(openAfterUninitializeOfAnUnopenedSlotDoesNotAdvance(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, ZeroCountCreatesNothing) {
    EXPECT_EXIT(zeroCountCreatesNothing(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, PasscodeHashSignExtendsHighBytes) {
    EXPECT_EXIT(passcodeHashSignExtendsHighBytes(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportsTest, BadIndexesAndEmptySlotsAreIgnored) {
    EXPECT_EXIT(badIndexesAndEmptySlotsAreIgnored(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
