// What a streaming phone leaves in the virtual camera and microphone, by
// quantity: the pictures lumox-vcam receives per picture the engine decodes,
// every row of the pictures shown, the section slots taken in turn, the
// microphone's bytes per second of time and the size of every write. Section
// and device-call mode; lumox-vcam itself fails the test on any breach of the
// driver contract (open/close words, sizes, slot turns).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "test_picture.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;
using lumox::test::numberField;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// The pictures the engine must decode while they are counted (about five
// seconds of the phone's 30 a second), and the share of them that must reach
// the driver: a few may be lost to a late output thread (141 of 150 under
// AddressSanitizer on two cores), not one in ten (135 of 150 when every
// tenth write is dropped).
constexpr std::size_t kCountedPictures = 150;
constexpr double kMinDelivered = 0.92;
// The microphone: 48,000 16-bit samples a second, in writes of one 20 ms
// packet (the driver reports holding just what was written, so no sample is
// dropped for drift).
constexpr double kMicrophoneBytesPerSecond = 96000.0;
constexpr double kMicrophoneTolerance = 0.02;
constexpr long long kPacketBytes = 1920;
constexpr auto kSoundWindow = 5s;

struct Mode {
    const char* name;
    std::vector<std::string> vcamArgs;
    const char* framePrefix;  // what a delivered picture's line starts with
    bool section;
};

// The newest "audio" line's running total, with the time it was read.
struct SoundMark {
    long long total = -1;
    std::chrono::steady_clock::time_point at;
};

SoundMark nextSound(lumox::test::VcamProcess& vcam) {
    vcam.skipSeen();
    const std::string line = vcam.waitFor("audio index=0 ", 5000);
    return {line.empty() ? -1 : numberField(line, "total"), std::chrono::steady_clock::now()};
}

TEST(StreamQuantity, PicturesRowsSlotsAndSoundArriveInFull) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    const Mode modes[] = {
        {"section RGB24", {"--open", "640x480", "--format", "0", "--mic-backlog", "0"}, "frame index=0 slot=", true},
        {"section bottom-up RGB24",
         {"--open", "640x-480", "--format", "0", "--mic-backlog", "0"},
         "frame index=0 slot=",
         true},
        {"device-call RGB24",
         {"--mode", "device", "--open", "640x480", "--format", "0", "--mic-backlog", "0"},
         "frame index=0 slot=-1",
         false},
        // From a device-call RGB24 driver to a YUY2 section: no picture
        // scaled for the old driver may reach the new one.
        {"section YUY2 after device-call RGB24",
         {"--open", "640x480", "--format", "1", "--mic-backlog", "0"},
         "frame index=0 slot=",
         true},
    };
    // One engine session; the driver is started again in each mode (in the
    // same device directory) and the engine opens its link anew.
    lumox::test::VcamProcess vcam(modes[0].vcamArgs);
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "2a000000112233445566778899aabbcc", "--name", "Quantity Phone", "--formats",
                                     "640x480@30"});
    ASSERT_TRUE(phone.waitListening());
    EngineHost host;
    ASSERT_TRUE(host.loaded());
    host.addAdbDevice("QTY1", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    ASSERT_TRUE(phone.waitForLine("engine-connected", 30s));
    ASSERT_TRUE(host.waitUntil([](const auto& s) { return s.sawState(0, 3); }, 20s));
    // Each mode on its own: a failed assertion ends that mode only.
    auto measure = [&](const Mode& mode) {
        SCOPED_TRACE(mode.name);
        if (&mode != &modes[0]) {
            ASSERT_TRUE(vcam.restart(mode.vcamArgs));
        }
        const std::size_t modeStart = vcam.lines().size();
        vcam.skipSeen();
        ASSERT_FALSE(vcam.waitFor(mode.framePrefix, 10000).empty());

        // Pictures delivered per picture decoded (one FrameTiming to the
        // phone for each picture the engine takes in), both counted over the
        // same stretch: from one FrameTiming to the one kCountedPictures later.
        const std::size_t decoded0 = phone.countLines("frame-timing ");
        const std::size_t delivered0 = vcam.count(mode.framePrefix);
        while (phone.countLines("frame-timing ") < decoded0 + kCountedPictures &&
               phone.waitForLine("frame-timing ", 5s)) {}
        const std::size_t delivered = vcam.count(mode.framePrefix) - delivered0;
        const std::size_t decoded = phone.countLines("frame-timing ") - decoded0;
        ASSERT_GE(decoded, kCountedPictures);
        std::printf("%s: %zu pictures delivered of %zu decoded\n", mode.name, delivered, decoded);
        EXPECT_GE(double(delivered), double(decoded) * kMinDelivered)
            << delivered << " pictures delivered of " << decoded << " decoded";

        // Every row of a picture shown, twice (the pattern moves on).
        for (int shot = 0; shot < 2; ++shot) {
            vcam.skipSeen();
            ASSERT_FALSE(vcam.waitFor(mode.framePrefix, 5000).empty());
            const std::string path = vcam.path("quantity-" + std::to_string(shot) + ".png");
            vcam.command("snapshot " + path);
            ASSERT_FALSE(vcam.waitFor("png index=0").empty());
            int width = 0, height = 0;
            std::vector<unsigned char> rgb;
            ASSERT_TRUE(lumox::test::readPng(path, width, height, rgb));
            ASSERT_EQ(width, 640);
            ASSERT_EQ(height, 480);
            EXPECT_EQ(lumox::test::checkTestPatternRows(rgb, width, height), "");
        }

        // Section slots: while the driver holds its frames the engine fills
        // the free slot first; both slots hold a frame in the end.
        if (mode.section) {
            vcam.command("hold");
            ASSERT_FALSE(vcam.waitFor("ok hold").empty());
            EXPECT_FALSE(vcam.waitFor("held index=0 slot=1", 5000).empty());
            vcam.command("consume");
            ASSERT_FALSE(vcam.waitFor("ok consume").empty());
            EXPECT_FALSE(vcam.waitFor(mode.framePrefix, 5000).empty());
        }

        // The microphone: bytes over time within 2 % of the rate, each write
        // one whole packet.
        const SoundMark first = nextSound(vcam);
        ASSERT_GE(first.total, 0);
        std::this_thread::sleep_for(kSoundWindow);
        const SoundMark last = nextSound(vcam);
        ASSERT_GE(last.total, 0);
        const double seconds = std::chrono::duration<double>(last.at - first.at).count();
        const double rate = double(last.total - first.total) / seconds;
        EXPECT_NEAR(rate / kMicrophoneBytesPerSecond, 1.0, kMicrophoneTolerance)
            << rate << " bytes a second over " << seconds << " s";
        std::size_t writes = 0;
        const std::vector<std::string> lines = vcam.lines();
        for (std::size_t i = modeStart; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.rfind("audio index=0 ", 0) != 0) continue;
            ++writes;
            EXPECT_EQ(numberField(line, "bytes"), kPacketBytes) << line;
        }
        EXPECT_GT(writes, 0u);
    };
    for (const Mode& mode : modes) measure(mode);
    host.uninitialize(0);
    EXPECT_TRUE(phone.waitForLine("engine-disconnected", 10s));
}

}  // namespace
