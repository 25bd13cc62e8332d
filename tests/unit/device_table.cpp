// The device path table the instances share, filled by enumeration: its 259-character
// limit counts UTF-16 units (the system's wide characters), not UTF-8 bytes,
// and a listing updates the entries it finds, keeping the others.
#include "output/device_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "output/device_contract.h"

namespace lumox {
namespace {

constexpr std::size_t kLimit = 259;             // wide characters, terminator not counted
const std::string kWide2 = "\xc3\xa9";          // U+00E9: 2 bytes, 1 UTF-16 unit
const std::string kWide4 = "\xf0\x9f\x98\x80";  // U+1F600: 4 bytes, 2 UTF-16 units

std::size_t utf16Units(const std::string& text) {
    std::size_t units = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    return units;
}

class DevicePathTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumox-device-table-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        unsetenv("LUMOX_DEVICE_DIR");
    }

    // A device directory, made of `wide` characters in short components, whose
    // device path for `hardwareId` is exactly `units` UTF-16 units long.
    std::string directoryFor(const std::string& tag, const std::string& wide, const std::string& hardwareId,
                             std::size_t units) {
        std::string dir = root_ + "/" + tag;
        const std::size_t wideUnits = utf16Units(wide);
        auto pathUnits = [&] { return utf16Units(dir) + 1 + utf16Units(hardwareId); };
        std::size_t inComponent = kComponentChars;
        while (pathUnits() + wideUnits + (inComponent == kComponentChars ? 1 : 0) <= units) {
            if (inComponent == kComponentChars) {
                dir += "/";
                inComponent = 0;
            }
            dir += wide;
            ++inComponent;
        }
        while (pathUnits() < units) dir += "a";
        EXPECT_EQ(pathUnits(), units);
        std::filesystem::create_directories(dir);
        return dir;
    }
    // A device the listing sees: a socket node named with its hardware id.
    static std::string addDevice(const std::string& dir, const std::string& hardwareId) {
        const std::string path = dir + "/" + hardwareId;
        EXPECT_EQ(mknod(path.c_str(), S_IFSOCK | 0600, 0), 0) << path;
        return path;
    }
    void enumerateIn(const std::string& dir) {
        setenv("LUMOX_DEVICE_DIR", dir.c_str(), 1);
        table_.enumerate();
    }

    static constexpr std::size_t kComponentChars = 60;
    std::string root_;
    DeviceTable table_;
};

TEST_F(DevicePathTableTest, TheLimitCountsUtf16UnitsAndAListingKeepsWhatItDoesNotFind) {
    struct Case {
        const char* tag;
        const std::string& wide;
        int camera;
        std::size_t units;
        bool stored;
    };
    const Case cases[] = {
        {"two-byte-at-limit", kWide2, 0, kLimit, true},
        {"two-byte-over", kWide2, 1, kLimit + 1, false},
        {"four-byte-at-limit", kWide4, 2, kLimit, true},
        {"four-byte-over", kWide4, 3, kLimit + 1, false},
    };
    std::string stored[vdev::kInstances];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string id = vdev::kCameraIds[std::size_t(c.camera)];
        const std::string dir = directoryFor(c.tag, c.wide, id, c.units);
        const std::string path = addDevice(dir, id);
        ASSERT_GT(path.size(), kLimit);  // too long in bytes, whatever the case
        enumerateIn(dir);
        if (c.stored) stored[c.camera] = path;
        EXPECT_EQ(table_.cameraPath(c.camera), c.stored ? path : "");
    }
    // Each listing above found one camera; the entries found before stay.
    for (int i = 0; i < vdev::kInstances; ++i) EXPECT_EQ(table_.cameraPath(i), stored[i]) << i;

    // A later listing that finds a device again elsewhere updates its entry.
    const std::string moved = root_ + "/moved";
    std::filesystem::create_directories(moved);
    const std::string path = addDevice(moved, vdev::kCameraIds[0]);
    const std::string microphone = addDevice(moved, vdev::kMicrophoneIds[1]);
    enumerateIn(moved);
    EXPECT_EQ(table_.cameraPath(0), path);
    EXPECT_EQ(table_.cameraPath(2), stored[2]);
    EXPECT_EQ(table_.microphonePath(1), microphone);
    EXPECT_EQ(table_.microphonePath(0), "");
}

}  // namespace
}  // namespace lumox
