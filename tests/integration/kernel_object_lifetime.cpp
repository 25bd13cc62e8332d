// The shared-memory objects behind the kernel objects live as long as their
// users: a host and a driver, in either order, leave nothing in /dev/shm once
// both have ended, and objects whose users all died go at the next start of
// a host or a driver. Each test looks only at the objects of its own device
// scope (and those it made in another), so tests running beside it do not
// count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "network_namespace.h"
#include "output/device_contract.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "platform/kernel.h"
#include "platform/posix/device_protocol.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

[[maybe_unused]] const bool privateNetwork = test::usePrivateNetwork();

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

const VideoFormat kInitial{640, 360, 30.0f};

// The objects of a device scope (by default the current one) in /dev/shm,
// sorted.
Names scopeObjects(const std::string& scope = platform::devproto::deviceScope()) {
    const std::string prefix = "lumox-" + scope + "-";
    Names names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs lumox-host on the engine library with `commands` on its stdin, in the
// current device scope; its exit status and output.
std::pair<int, std::string> runHost(const std::string& commands) {
    const std::string dir = test::makeTemporaryDirectory("lumox-host-run");
    { std::ofstream(dir + "/stdin") << commands; }
    const std::string command = "PATH=" + shellQuoted(std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb:") +
                                "\"$PATH\" LUMOX_FAKE_ADB_DIR=" + shellQuoted(dir) + " " + LUMOX_BIN_DIR +
                                "/lumox-host --engine " + shellQuoted(LUMOX_ENGINE_LIBRARY) + " <" + dir +
                                "/stdin >" + dir + "/out 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir + "/out");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A host that opens and closes instances again and again with no driver
// there: each open makes the frame-slot mutex and the frame event.
TEST(KernelObjectLifetime, AHostAloneLeavesNoObjects) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    const char* scripts[] = {
        "init 1\nopen\nquit\n",
        "init 4\nopen\nopen\nopen\nopen\nuninit 2\nuninit 0\nquit\n",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        test::TempConfigHome config;
        test::PrivateDeviceDir devices;  // no driver
        ASSERT_EQ(scopeObjects(), Names{});
        const auto [status, out] = runHost(script);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("opened 0"), std::string::npos) << out;
        EXPECT_EQ(scopeObjects(), Names{});
    }
}

// The driver's objects stay while the driver or the engine still holds them
// and go with the last of the two. (A driver that ends first is seen lost by
// the output thread, which lets go of the link by itself.)
TEST(KernelObjectLifetime, ObjectsGoWithTheLastOfDriverAndEngine) {
    const struct {
        const char* name;
        Args driver;
        bool engineEndsFirst;
        std::size_t objects;  // mutex, event and the section when there is one
    } cases[] = {
        {"section mode, the engine ends first", {}, true, 3},
        {"section mode, the driver ends first", {}, false, 3},
        {"device calls, the engine ends first", {"--mode", "device"}, true, 2},
        {"device calls, the driver ends first", {"--mode", "device"}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempConfigHome config;
        test::VcamProcess vcam(c.driver);
        ASSERT_TRUE(vcam.ready());
        const Names made = scopeObjects();
        EXPECT_EQ(made.size(), c.objects);
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, kInitial, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        EXPECT_EQ(scopeObjects(), made);  // the engine met the driver's objects
        if (c.engineEndsFirst) {
            output.closeLink();
            EXPECT_EQ(scopeObjects(), made);
            vcam.stop();
        } else {
            vcam.stop();
            output.closeLink();
        }
        EXPECT_EQ(scopeObjects(), Names{});
    }
}

// The inode of each object of the current scope, by name.
std::map<std::string, ino_t> scopeInodes() {
    std::map<std::string, ino_t> inodes;
    for (const std::string& name : scopeObjects()) {
        struct stat info {};
        if (stat(("/dev/shm/" + name).c_str(), &info) == 0) inodes[name] = info.st_ino;
    }
    return inodes;
}

bool named(const std::string& object, const char* name) {
    return object.find(std::string(name).substr(std::string(name).find('\\') + 1)) != std::string::npos;
}

// Users that die (killed, or ending without letting go) leave their objects;
// the next host or driver to start in that device directory removes them,
// and none that a live process still holds.
TEST(KernelObjectLifetime, ObjectsOfDeadUsersGoAtTheNextStart) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    const struct {
        const char* name;
        bool host;  // else the driver starts again
    } starts[] = {{"a host starts", true}, {"a driver starts", false}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        test::TempConfigHome config;
        // A driver killed while it served: its mutex, event and section stay.
        test::VcamProcess driver;
        ASSERT_TRUE(driver.ready());
        ASSERT_EQ(kill(driver.pid(), SIGKILL), 0);
        driver.stop();
        // An engine that ended without closing its objects (instance 1's).
        const pid_t engine = fork();
        if (engine == 0) {
            const bool made = platform::NamedMutex::create(vdev::mutexName(1)).release() &&
                              platform::NamedEvent::create(vdev::eventName(1), true).release();
            _exit(made ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(engine, &status, 0), engine);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // One this process still holds (instance 2's event).
        const auto held = platform::NamedEvent::create(vdev::eventName(2), true);
        ASSERT_TRUE(held);
        const std::map<std::string, ino_t> dead = scopeInodes();
        ASSERT_EQ(dead.size(), 6u) << "3 of the driver, 2 of the engine, 1 held";

        std::map<std::string, ino_t> expected;
        for (const auto& [object, inode] : dead)
            if (named(object, vdev::eventName(2))) expected[object] = inode;
        ASSERT_EQ(expected.size(), 1u);
        if (start.host) {
            // Its own objects come and go with it.
            const auto [exitCode, out] = runHost("init 1\nquit\n");
            EXPECT_EQ(exitCode, 0) << out;
            EXPECT_EQ(scopeInodes(), expected);
        } else {
            // Its objects have the names of the killed driver's, but are new.
            ASSERT_TRUE(driver.restart());
            const std::map<std::string, ino_t> now = scopeInodes();
            ASSERT_EQ(now.size(), 4u);
            for (const auto& [object, inode] : now) {
                SCOPED_TRACE(object);
                EXPECT_FALSE(named(object, vdev::mutexName(1)) || named(object, vdev::eventName(1)));
                if (named(object, vdev::eventName(2)))
                    EXPECT_EQ(inode, dead.at(object));
                else
                    EXPECT_NE(inode, dead.at(object));
            }
        }
    }
}

}  // namespace
}  // namespace lumox
