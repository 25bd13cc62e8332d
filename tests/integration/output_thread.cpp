// The output thread against lumox-vcam: what the camera shows while no phone
// streams (the placeholder, the blank frame) in both modes, and that a
// streaming phone ends both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

using Args = std::vector<std::string>;

struct Shown {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    test::Rgb at(int x, int y) const {
        const unsigned char* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Waits for `frames` more frames at lumox-vcam, then reads the last. With
// `fromStart`, frames that came before the call count too (a fill written
// once may already be there).
bool showFrames(test::VcamProcess& vcam, int frames, Shown& shown, bool fromStart = false) {
    if (!fromStart) vcam.skipSeen();
    for (int i = 0; i < frames; ++i)
        if (vcam.waitFor("frame index=0", 3000).empty()) return false;
    const std::string path = vcam.path("shown.png");
    vcam.command("snapshot " + path);
    if (vcam.waitFor("png index=0").empty()) return false;
    return test::readPng(path, shown.width, shown.height, shown.rgb);
}

TEST(OutputThread, PlaceholderWhileNoPhoneStreams) {
    const Args modes[] = {{"--open", "640x360", "--format", "0"},
                          {"--open", "640x360", "--format", "1"},
                          {"--mode", "device", "--open", "640x360", "--format", "0"}};
    for (const Args& args : modes) {
        SCOPED_TRACE(args.size() > 2 ? args[args.size() - 1] + " " + args[0] : "");
        test::TempConfigHome config;
        test::VcamProcess vcam(args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        Shown shown;
        ASSERT_TRUE(showFrames(vcam, 5, shown));
        ASSERT_EQ(shown.width, 640);
        ASSERT_EQ(shown.height, 360);
        const test::Rgb corner = shown.at(3, 3);
        EXPECT_LT(corner.r + corner.g + corner.b, 40);  // black canvas
        // Clearing the slots (as a phone's hello or disconnection does, on
        // another thread) takes turns with the placeholder's writes: under
        // ThreadSanitizer an unordered clear shows as a race. The placeholder
        // goes on.
        output.clearFrames();
        ASSERT_TRUE(showFrames(vcam, 2, shown));
        EXPECT_EQ(shown.width, 640);
        // A phone streaming ends the placeholder.
        output.setStreaming(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        vcam.skipSeen();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(vcam.waitFor("frame index=0", 0).empty());
    }
}

// The placeholder comes about ten times a second in both modes: counted over
// twenty frames once its first round (which converts each picture once) is
// over, so a pace of 5 or 20 a second fails.
TEST(OutputThread, PlaceholderComesAboutTenTimesASecond) {
    constexpr int kWarmUpFrames = 20;
    constexpr int kCountedFrames = 20;
    const Args modes[] = {{"--open", "640x360", "--format", "1"},
                          {"--mode", "device", "--open", "640x360", "--format", "1"}};
    for (const Args& args : modes) {
        SCOPED_TRACE(args[0]);
        test::TempConfigHome config;
        test::VcamProcess vcam(args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        for (int i = 0; i < kWarmUpFrames; ++i) ASSERT_FALSE(vcam.waitFor("frame index=0", 3000).empty());
        vcam.skipSeen();
        ASSERT_FALSE(vcam.waitFor("frame index=0", 3000).empty());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCountedFrames; ++i) ASSERT_FALSE(vcam.waitFor("frame index=0", 3000).empty());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double perSecond = kCountedFrames / seconds;
        EXPECT_GE(perSecond, 7.5);
        EXPECT_LE(perSecond, 12.5);
    }
}

TEST(OutputThread, BlankFrameIsSolidGreenAndWrittenOncePerFill) {
    // Format 0 is written as bytes 00 B1 40 (blue, green, red); format 1 as
    // Y 6F, U 65, V 30, which reads back as about (0, 186, 56).
    const std::pair<Args, test::Rgb> modes[] = {
        {{"--open", "320x240", "--format", "0"}, {0x40, 0xB1, 0x00}},
        {{"--open", "320x240", "--format", "1"}, {0, 186, 56}},
        {{"--mode", "device", "--open", "320x240", "--format", "0"}, {0x40, 0xB1, 0x00}},
        // Protocol 2 sends RGB24 rows bottom-up: the size the driver reports
        // must not flip between the write reply and the blank-frame refresh.
        {{"--mode", "device", "--protocol", "2", "--open", "320x240", "--format", "0"}, {0x40, 0xB1, 0x00}}};
    for (const auto& [args, green] : modes) {
        std::string trace;
        for (const std::string& arg : args) trace += arg + " ";
        SCOPED_TRACE(trace);
        test::TempConfigHome config;
        test::VcamProcess vcam(args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
        output.setBlank(true);
        ASSERT_EQ(output.openLink(), 0);
        Shown shown;
        // The fill is written once: it may have come before this looks.
        ASSERT_TRUE(showFrames(vcam, 1, shown, true));
        for (auto [x, y] : {std::pair{0, 0}, std::pair{319, 239}, std::pair{160, 120}}) {
            const test::Rgb c = shown.at(x, y);
            EXPECT_NEAR(c.r, green.r, 8) << x << "," << y;
            EXPECT_NEAR(c.g, green.g, 8) << x << "," << y;
            EXPECT_NEAR(c.b, green.b, 8) << x << "," << y;
        }
        // The fill is written once; nothing more until it changes, and the
        // output keeps one size over the next 30 ticks.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        vcam.skipSeen();
        const std::int32_t height = output.outputHeight();
        for (int tick = 0; tick < 30; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            EXPECT_EQ(output.outputHeight(), height) << "tick " << tick;
        }
        EXPECT_TRUE(vcam.waitFor("frame index=0", 0).empty());
        // Off: the placeholder is back (black corner).
        output.setBlank(false);
        ASSERT_TRUE(showFrames(vcam, 2, shown));
        const test::Rgb corner = shown.at(3, 3);
        EXPECT_LT(corner.r + corner.g + corner.b, 40);
    }
}

TEST(OutputThread, PlaceholderFollowsTheSizeTheCameraIsOpenedAgainAt) {
    // The write reply brings the new size on the output thread; the next
    // placeholder frame is drawn at it (RGB24: three bytes a pixel).
    const Args modes[] = {{"--mode", "device", "--open", "640x360", "--format", "0"},
                          {"--mode", "device", "--protocol", "2", "--open", "640x360", "--format", "0"}};
    for (const Args& args : modes) {
        SCOPED_TRACE(args.size() > 6 ? "protocol 2" : "protocol 100");
        test::TempConfigHome config;
        test::VcamProcess vcam(args);
        ASSERT_TRUE(vcam.ready());
        test::RecordingOutputEvents events;
        DeviceTable devices;
        VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
        ASSERT_EQ(output.openLink(), 0);
        ASSERT_FALSE(vcam.waitFor("size=691200 ").empty());
        vcam.command("open 320 240 0 30");
        EXPECT_FALSE(vcam.waitFor("size=230400 ").empty());
        EXPECT_EQ(output.outputWidth(), 320);
        EXPECT_EQ(std::abs(output.outputHeight()), 240);
    }
}

TEST(OutputThread, PlaceholderFollowsAFormatSetOnAnotherThread) {
    // No application on a protocol-100 camera: the output thread stays idle,
    // the ticks are run here, and the write replies change no format.
    test::TempConfigHome config;
    test::VcamProcess vcam({"--mode", "device"});
    ASSERT_TRUE(vcam.ready());
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
    ASSERT_EQ(output.openLink(), 0);
    ASSERT_TRUE(output.produceFrame());
    EXPECT_FALSE(vcam.waitFor("size=691200 ").empty());
    // The format changes behind the driver's back, so it takes the frame for the wrong size.
    vcam.expectViolation("frame-size");
    ASSERT_TRUE(output.reconfigure(30.0f, 160, 120, PixelFormat::kRgb24));
    ASSERT_TRUE(output.produceFrame());
    EXPECT_FALSE(vcam.waitFor("size=57600 ").empty());
}

}  // namespace
}  // namespace lumox
