// Two opened instances and two phones on "USB": the control threads share the
// phones out, and selecting the phone of the other instance moves it over.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;

std::string namespaceProblem;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        if (!lumox::test::enterPrivateNetworkNamespace(why)) namespaceProblem = why;
    }
};
[[maybe_unused]] auto* const privateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The current phone of each instance, as its phone list reports it.
struct Current {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::string> idText;

    bool waitFor(int index, const std::string& id, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return idText.count(index) && idText[index] == id; });
    }
};
Current current;

void onPhone(int32_t index, int32_t, const char* idText, const char*, int32_t isCurrent) {
    if (!isCurrent) return;
    std::lock_guard lock(current.mutex);
    current.idText[index] = idText;
    current.changed.notify_all();
}

void onStatus(int32_t, int32_t) {}

TEST(TwoInstancesTest, PhonesAreSharedOutAndASelectionMovesAPhoneOver) {
    if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
    lumox::test::TempConfigHome home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home.path().c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);

    lumox::test::VcamProcess vcam({"--instances", "2", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    auto phoneArgs = [](const char* id, const char* name) {
        return std::vector<std::string>{"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id", id,
                                        "--name", name, "--no-audio", "--formats", "640x480@30"};
    };
    lumox::test::PhoneProcess first(phoneArgs("01000000000000000000000000000001", "First"));
    lumox::test::PhoneProcess second(phoneArgs("02000000000000000000000000000002", "Second"));
    ASSERT_TRUE(first.waitListening());
    ASSERT_TRUE(second.waitListening());
    std::ofstream(home.path() + "/devices.txt") << "List of devices attached\nONE\tdevice\nTWO\tdevice\n\n";
    std::ofstream(home.path() + "/targets.txt")
        << "ONE 4697 " << first.infoPort() << "\nONE 4699 " << first.controlPort() << "\nTWO 4697 "
        << second.infoPort() << "\nTWO 4699 " << second.controlPort() << "\n";

    void* library = dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto initialize = reinterpret_cast<decltype(&EInitialize)>(dlsym(library, "EInitialize"));
    auto open = reinterpret_cast<decltype(&EOpen)>(dlsym(library, "EOpen"));
    auto setCallback = reinterpret_cast<decltype(&SetCallback)>(dlsym(library, "SetCallback"));
    auto selectPhone = reinterpret_cast<decltype(&ESelectPhone)>(dlsym(library, "ESelectPhone"));
    auto uninitialize = reinterpret_cast<decltype(&EUninitialize)>(dlsym(library, "EUninitialize"));

    initialize(2, onStatus);
    for (uint32_t i = 0; i < 2; ++i)
        setCallback(i, nullptr, nullptr, onPhone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(open(), 1);

    // Equal scores: instance 0 takes the first phone found, instance 1 the other.
    ASSERT_TRUE(current.waitFor(0, "1", 40s));
    ASSERT_TRUE(current.waitFor(1, "2", 20s));

    // Instance 0 asks for instance 1's phone: instance 1 loses it and takes the
    // phone instance 0 let go.
    selectPhone(0, "2");
    EXPECT_TRUE(current.waitFor(0, "2", 20s));
    EXPECT_TRUE(current.waitFor(1, "1", 20s));

    uninitialize(1);
    uninitialize(0);
}

}  // namespace
