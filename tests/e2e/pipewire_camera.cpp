// lumox-vcam's PipeWire camera: a GStreamer consumer of lumox_camera_0 is the
// application that opened the camera (the engine then writes its layout),
// receives the engine's picture in each format, and leaving is the close.
// With a phone streaming, the consumer's picture is the phone's test pattern
// in each format. Without a daemon lumox-vcam falls back to files (auto) or
// refuses (on).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "pattern_bars.h"
#include "phone_process.h"
#include "pipewire_clients.h"
#include "pipewire_daemon.h"
#include "pipewire_phone_rig.h"
#include "temp_config.h"
#include "tied_child.h"
#include "vcam_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBuffers = 15;
constexpr auto kConsumerTimeout = std::chrono::seconds(10);
constexpr int kConsumerTimedOut = -2;

struct FormatCase {
    const char* caps;  // the consumer's raw format name
    int engineFormat;  // what lumox-vcam must report to the engine
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.caps; }

// Runs gst-launch-1.0 with `arguments`; its exit code, or -1.
int runConsumer(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> argv{"gst-launch-1.0", "-q"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = lumox::test::spawnTiedChild("gst-launch-1.0", args.data(), environ, -1, out, true, out);
    if (out >= 0) close(out);
    if (pid < 0) return -1;
    // A consumer that cannot agree on a format waits for ever: end it.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kConsumerTimeout;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kConsumerTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A consumer of lumox_camera_0 asking for `c` at kWidth x kHeight, its
// kBuffers frames written as RGB PNGs into lumox-vcam's directory; its exit code.
int consumeFrames(const lumox::test::VcamProcess& vcam, const FormatCase& c) {
    const std::string frames = vcam.path("consumer-%02d.png");
    const std::string caps = "video/x-raw,format=" + std::string(c.caps) + ",width=" + std::to_string(kWidth) +
                             ",height=" + std::to_string(kHeight);
    return runConsumer(
        {"pipewiresrc", "target-object=lumox_camera_0", "num-buffers=" + std::to_string(kBuffers), "!", caps, "!",
         "videoconvert", "!", "video/x-raw,format=RGB", "!", "pngenc", "!", "multifilesink", "location=" + frames},
        vcam.path("consumer.log"));
}

// The consumer's last frame as RGB rows; false (with the reason on stderr)
// when it is missing or not kWidth x kHeight.
bool readLastFrame(const lumox::test::VcamProcess& vcam, std::vector<unsigned char>& rgb) {
    char last[64];
    std::snprintf(last, sizeof last, "consumer-%02d.png", kBuffers - 1);
    int width = 0, height = 0;
    if (!lumox::test::readPng(vcam.path(last), width, height, rgb)) return std::fprintf(stderr, "no PNG\n"), false;
    if (width != kWidth || height != kHeight) return std::fprintf(stderr, "PNG of %d x %d\n", width, height), false;
    return true;
}

// One consumer run; 0 when everything arrived as it should, otherwise the
// reason on stderr and a non-zero code. A child process of its own: the
// library is initialised once per process.
int checkConsumer(const FormatCase& c) {
    lumox::test::PipeWireDaemon daemon;
    if (!daemon.problem().empty()) return std::fprintf(stderr, "%s\n", daemon.problem().c_str()), 2;
    lumox::test::EngineHost host;  // its own configuration home and the stand-in adb
    if (!host.loaded()) return std::fprintf(stderr, "engine library not loaded\n"), 4;
    lumox::test::VcamProcess vcam({"--pipewire", "on", "--no-audio-lines", "--no-frame-lines"});
    if (!vcam.ready()) return std::fprintf(stderr, "lumox-vcam did not start\n"), 3;
    host.start(1);
    if (host.open() != 0) return std::fprintf(stderr, "EOpen failed\n"), 5;

    const int code = consumeFrames(vcam, c);
    if (code != 0) return std::fprintf(stderr, "gst-launch-1.0 exited with %d\n", code), 6;

    // The consumer's format reached the engine, and its leaving closed the camera.
    const std::string opened = vcam.waitFor("application index=0 width=", 1000);
    if (lumox::test::numberField(opened, "width") != kWidth ||
        lumox::test::numberField(opened, "height") != kHeight ||
        lumox::test::numberField(opened, "format") != c.engineFormat)
        return std::fprintf(stderr, "opened as '%s'\n", opened.c_str()), 7;
    if (vcam.waitFor("application index=0 none", 3000).empty()) return std::fprintf(stderr, "no close\n"), 8;
    host.uninitialize(0);

    // The last frame is the engine's placeholder: black, with the text lit.
    // Black and white are the same in either YUV matrix.
    std::vector<unsigned char> rgb;
    if (!readLastFrame(vcam, rgb)) return 9;
    const int animX = kWidth / 2 - 66, animY = kHeight / 2 - 100, textTop = kHeight / 2;
    int textLit = 0, strayLit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            const int level = std::max({p[0], p[1], p[2]});
            if (x >= animX && x < animX + 132 && y >= animY && y < animY + 86) continue;
            if (y >= textTop && y < textTop + 50)
                textLit += level > 200;
            else
                strayLit += level > 24;
        }
    std::fprintf(stderr, "text %d stray %d\n", textLit, strayLit);
    return textLit > 100 && strayLit == 0 ? 0 : 11;
}

class PipeWireConsumerTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PipeWireConsumerTest, OpensCameraAndReceivesEnginePicture) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkConsumer(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireConsumerTest,
                         ::testing::Values(FormatCase{"YUY2", 1}, FormatCase{"I420", 2}, FormatCase{"BGR", 0},
                                           FormatCase{"ARGB", 3}));

// With a phone streaming its test pattern at the consumer's size, the
// consumer's last frame shows the pattern's bars, in order, the right way up
// (the bars fill the upper two thirds), in the phone's colours.
int checkPhonePicture(const FormatCase& c) {
    lumox::test::PipeWirePhoneRig rig(std::to_string(kWidth) + "x" + std::to_string(kHeight), c.engineFormat);
    if (!rig.problem().empty()) return std::fprintf(stderr, "%s\n", rig.problem().c_str()), 2;
    lumox::test::VcamProcess& vcam = rig.vcam();
    const int code = consumeFrames(vcam, c);
    if (code != 0) return std::fprintf(stderr, "gst-launch-1.0 exited with %d\n", code), 8;
    std::vector<unsigned char> rgb;
    if (!readLastFrame(vcam, rgb)) return 9;

    // H.264 and the conversions, well inside the bars.
    constexpr int kTolerance = 10;
    return lumox::test::wrongBars(rgb, kWidth, kHeight, kTolerance) == 0 ? 0 : 10;
}

class PipeWirePhonePictureTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PipeWirePhonePictureTest, ConsumerReceivesThePhonePicture) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkPhonePicture(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWirePhonePictureTest,
                         ::testing::Values(FormatCase{"YUY2", 1}, FormatCase{"I420", 2}, FormatCase{"BGR", 0},
                                           FormatCase{"ARGB", 3}));

// No daemon answers in lumox-vcam's private runtime directory.
TEST(PipeWireFallback, WithoutDaemon) {
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    unsetenv("PIPEWIRE_REMOTE");
    {
        lumox::test::VcamProcess vcam({"--pipewire", "auto"});
        EXPECT_TRUE(vcam.ready());
        EXPECT_EQ(vcam.count("pipewire-unavailable"), 1u);
    }
    {
        lumox::test::VcamProcess vcam({"--pipewire", "on"});
        EXPECT_FALSE(vcam.ready());
        EXPECT_EQ(vcam.count("error pipewire"), 1u);
    }
    {
        lumox::test::VcamProcess vcam({"--pipewire", "off"});
        EXPECT_TRUE(vcam.ready());
        EXPECT_EQ(vcam.count("pipewire"), 0u);
    }
}

}  // namespace
