// What another local user may have put where the engine meets its driver: a
// device directory of theirs or one open to others, a device socket they
// serve, kernel objects of theirs or open to others. The engine refuses each
// with a failure record and never sends a frame there. The tests run as root
// and give files to the "nobody" account.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "output/device_contract.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "platform/posix/device_protocol.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

using Args = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
const VideoFormat kInitial{640, 360, 30.0f};

#define REQUIRE_ROOT()                                                                     \
    do {                                                                                   \
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account"; \
    } while (0)

// The file behind a kernel object's name in the current device scope.
std::string objectFile(const std::string& name) {
    std::string file = "/dev/shm/lumox-" + platform::devproto::deviceScope() + "-";
    for (char c : name) file += (c == '\\' || c == '/') ? '.' : c;
    return file;
}

// A device socket served by a process running as `uid`: bound here by root
// (the directory is root's), listening once the child has become `uid`, so
// its peer credentials are that account's. Ends with the object.
class ForeignServer {
public:
    ForeignServer(const std::string& path, uid_t uid) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const bool ok = setgid(uid) == 0 && setuid(uid) == 0 && listen(fd, 4) == 0;
            if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
            char byte;
            while (read(release_[0], &byte, 1) > 0) {}
            _exit(0);
        }
        if (fd >= 0) close(fd);
        close(ready[1]);
        close(release_[0]);
        char answer = 'n';
        listening_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~ForeignServer() {
        close(release_[1]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool listening() const { return listening_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool listening_ = false;
};

struct RefusalCase {
    const char* name;
    Args driverArgs;
    // What the other user did, once the driver is ready.
    std::function<void(test::VcamProcess&)> spoil;
    std::int32_t result;
    const char* record;
};

void expectRefused(const RefusalCase& c) {
    SCOPED_TRACE(c.name);
    test::TempConfigHome config;
    test::VcamProcess vcam(c.driverArgs);
    ASSERT_TRUE(vcam.ready());
    c.spoil(vcam);
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, kInitial, events, devices);
    EXPECT_EQ(output.openLink(), c.result);
    EXPECT_EQ(test::storedFailure(), c.record);
    EXPECT_FALSE(output.sectionMapped());
    output.closeLink();
    // Root may remove the directory whatever became of it.
    chmod(vcam.directory().devices().c_str(), 0700);
}

TEST(ForeignDriver, DeviceDirectoryOfAnotherUserOrOpenToOthersIsRefused) {
    REQUIRE_ROOT();
    auto withDirectory = [](uid_t owner, mode_t mode) {
        return [owner, mode](test::VcamProcess& vcam) {
            const std::string& dir = vcam.directory().devices();
            ASSERT_EQ(chown(dir.c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(dir.c_str(), mode), 0);
        };
    };
    const RefusalCase cases[] = {
        {"another user's", {}, withDirectory(kNobody, 0700), -1, "we:s.C0E13D0:249"},
        {"open to the group", {}, withDirectory(0, 0770), -1, "we:s.C0E13D0:249"},
        {"readable by others", {}, withDirectory(0, 0704), -1, "we:s.C0E13D0:249"},
        {"open to all", {}, withDirectory(0, 0777), -1, "we:s.C0E13D0:249"},
    };
    for (const RefusalCase& c : cases) expectRefused(c);
}

TEST(ForeignDriver, DeviceServedByAnotherUserIsRefused) {
    REQUIRE_ROOT();
    // The driver serves all but one device; another account serves that one
    // in the driver's own (private) directory.
    std::unique_ptr<ForeignServer> server;
    auto servedBy = [&server](const char* id) {
        return [&server, id](test::VcamProcess& vcam) {
            server = std::make_unique<ForeignServer>(vcam.directory().devices() + "/" + id, kNobody);
            ASSERT_TRUE(server->listening());
        };
    };
    const RefusalCase cases[] = {
        {"microphone", {"--no-microphone"}, servedBy(vdev::kMicrophoneIds[0]), -1, "we:s.C0E13D0:249"},
        {"camera", {"--mode", "device", "--no-camera"}, servedBy(vdev::kCameraIds[0]), -3, "we:s.C0E13D0:285"},
    };
    for (const RefusalCase& c : cases) {
        expectRefused(c);
        server.reset();
    }
}

TEST(ForeignDriver, KernelObjectsOfAnotherUserOrOpenToOthersAreRefused) {
    REQUIRE_ROOT();
    auto givenAway = [](const char* name) {
        return [name](test::VcamProcess&) { ASSERT_EQ(chown(objectFile(name).c_str(), kNobody, kNobody), 0); };
    };
    auto opened = [](const char* name) {
        return [name](test::VcamProcess&) { ASSERT_EQ(chmod(objectFile(name).c_str(), 0666), 0); };
    };
    const RefusalCase cases[] = {
        {"mutex of another user", {"--mode", "device"}, givenAway(vdev::mutexName(0)), -7, "we:s:193"},
        {"mutex open to others", {"--mode", "device"}, opened(vdev::mutexName(0)), -7, "we:s:193"},
        {"event of another user", {"--mode", "device"}, givenAway(vdev::eventName(0)), -7, "we:s:194"},
        {"event open to others", {"--mode", "device"}, opened(vdev::eventName(0)), -7, "we:s:194"},
        // The frames then go by device calls to the driver's camera.
        {"section of another user", {}, givenAway(vdev::kSectionNames[0]), 0, "we:s:277"},
        {"section open to others", {}, opened(vdev::kSectionNames[0]), 0, "we:s:277"},
    };
    for (const RefusalCase& c : cases) expectRefused(c);
}

// The driver makes its directory private; it refuses to serve in one that
// another user made first.
TEST(ForeignDriver, DriverMakesItsDirectoryPrivateAndRefusesAnotherUsers) {
    REQUIRE_ROOT();
    const struct {
        const char* name;
        uid_t owner;
        int exitCode;
        const char* said;
    } cases[] = {
        {"absent", 0, 0, "ready "},
        {"this user's, open to all", 0, 0, "ready "},
        {"another user's", kNobody, 1, "owned by uid 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = test::makeTemporaryDirectory("lumox-driver-dir");
        const std::string devices = root + "/devices";
        if (std::string(c.name) != "absent") {
            ASSERT_EQ(mkdir(devices.c_str(), 0777), 0);
            ASSERT_EQ(chmod(devices.c_str(), 0777), 0);
            ASSERT_EQ(chown(devices.c_str(), c.owner, c.owner), 0);
        }
        const std::string command = "echo quit | LUMOX_DEVICE_DIR='" + devices + "' XDG_RUNTIME_DIR='" + root +
                                    "' " + LUMOX_BIN_DIR + "/lumox-vcam --pipewire off >'" + root + "/out' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(root + "/out");
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        struct stat info {};
        ASSERT_EQ(lstat(devices.c_str(), &info), 0);
        if (c.exitCode == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
}

}  // namespace
}  // namespace lumox
