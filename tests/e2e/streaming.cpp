// A phone on "USB" streams into the virtual camera: lumox-phone serves its
// ports, the stand-in adb forwards them, lumox-vcam plays the driver, and the
// real engine library, loaded as a host loads it, finds the phone through its
// adb bridge, connects, decodes and writes the pictures.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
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

// What the host hears, kept for the test to wait on.
struct HostLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    std::vector<std::string> phones;  // "idText|label|isCurrent"
    int width = 0, height = 0;
    std::string menu;

    template <typename Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
    bool sawState(int state) const {
        for (int s : states)
            if (s == state) return true;
        return false;
    }
};
HostLog host;

void onStatus(int32_t, int32_t status) {
    std::lock_guard lock(host.mutex);
    host.states.push_back(status);
    host.changed.notify_all();
}
void onVideoSize(int32_t, int32_t width, int32_t height) {
    std::lock_guard lock(host.mutex);
    host.width = width;
    host.height = height;
    host.changed.notify_all();
}
void onPhone(int32_t, int32_t, const char* idText, const char* label, int32_t isCurrent) {
    std::lock_guard lock(host.mutex);
    host.phones.push_back(std::string(idText) + "|" + label + "|" + std::to_string(isCurrent));
    host.changed.notify_all();
}
int32_t onMenu(int32_t, const char* menu) {
    std::lock_guard lock(host.mutex);
    host.menu = menu;
    return 0;
}

struct Engine {
    void* library = nullptr;
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(library, name));
    }
};

TEST(StreamingTest, AnAdbPhoneStreamsIntoTheVirtualCamera) {
    if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
    lumox::test::TempConfigHome home;
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("LUMOX_FAKE_ADB_DIR", home.path().c_str(), 1);
    const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
    setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);

    lumox::test::VcamProcess vcam({"--open", "640x480", "--format", "0"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "E2E Phone", "--formats",
                                     "1280x720@30,640x480@30"});
    ASSERT_TRUE(phone.waitListening());
    std::ofstream(home.path() + "/devices.txt") << "List of devices attached\nE2E1\tdevice\n\n";
    std::ofstream(home.path() + "/targets.txt") << "E2E1 4697 " << phone.infoPort() << "\nE2E1 4699 "
                                                << phone.controlPort() << "\n";

    Engine engine{dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL)};
    ASSERT_NE(engine.library, nullptr) << dlerror();
    auto initialize = engine.get<decltype(&EInitialize)>("EInitialize");
    auto open = engine.get<decltype(&EOpen)>("EOpen");
    auto setCallback = engine.get<decltype(&SetCallback)>("SetCallback");
    auto setVideoFormat = engine.get<decltype(&ESetVideoFormat)>("ESetVideoFormat");
    auto buttonEvent = engine.get<decltype(&ButtonEvent)>("ButtonEvent");
    auto uninitialize = engine.get<decltype(&EUninitialize)>("EUninitialize");

    initialize(1, onStatus);
    setCallback(0, nullptr, onVideoSize, onPhone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onMenu);
    ASSERT_EQ(open(), 0);
    ASSERT_TRUE(host.waitUntil([](HostLog& h) { return !h.states.empty(); }, 1s));
    EXPECT_EQ(host.states.front(), 0);  // the open's result

    // Found over adb, chosen automatically, connected, streaming.
    ASSERT_TRUE(phone.waitForLine("engine-connected", 30s));
    ASSERT_TRUE(host.waitUntil([](HostLog& h) { return h.sawState(3); }, 20s));
    EXPECT_TRUE(host.sawState(2));
    // The application has the camera open at 640 x 480, so that is requested.
    ASSERT_TRUE(phone.waitForLine("format-request 640 480", 10s));
    ASSERT_TRUE(host.waitUntil([](HostLog& h) { return h.width == 640 && h.height == 480; }, 10s));
    EXPECT_NE(host.menu.find("Automatic/640 x 360"), std::string::npos);

    // Decoded pictures reach the camera's frame slots at the opened format.
    vcam.skipSeen();
    const std::string frame = vcam.waitFor("frame index=0", 10000);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(lumox::test::numberField(frame, "width"), 640);
    EXPECT_EQ(lumox::test::numberField(frame, "height"), 480);
    EXPECT_EQ(lumox::test::numberField(frame, "bytes"), 640 * 480 * 3);

    // The phone list names the streaming phone as the current one, on USB.
    ASSERT_TRUE(host.waitUntil(
        [](HostLog& h) {
            for (const std::string& p : h.phones)
                if (p == "42|E2E Phone [USB]|1") return true;
            return false;
        },
        10s));

    // Camera controls and the host's resolution reach the phone.
    buttonEvent(0, 7, 12345);
    EXPECT_TRUE(phone.waitForLine("control-event 7 1.2345", 5s));
    setVideoFormat(0, 4);
    EXPECT_TRUE(phone.waitForLine("format-request 1280 720", 5s));

    uninitialize(0);
    EXPECT_TRUE(phone.waitForLine("engine-disconnected", 10s));
}

}  // namespace
