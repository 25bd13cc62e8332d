// lumox-vcam's PipeWire camera as a V4L2 application meets it, through
// PipeWire's V4L2 layer (pw-v4l2): ffmpeg captures the phone's test pattern
// from /dev/video0, twice in one session (every frame asked for, each the
// size of a picture, the last one showing the bars), and lists the camera's
// formats and sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "network_namespace.h"
#include "pattern_bars.h"
#include "pipewire_clients.h"
#include "pipewire_phone_rig.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 20;
constexpr int kCaptures = 2;
constexpr auto kCaptureTimeout = 30s;
constexpr int kTolerance = 10;  // H.264 and ffmpeg's conversion, well inside the bars

const std::vector<lumox::test::NeededProgram> kPrograms = {{"pw-v4l2", "pipewire-v4l2"}, {"ffmpeg", "ffmpeg"}};

struct V4l2Case {
    const char* inputFormat;  // ffmpeg's name of the V4L2 format asked for
    int engineFormat;         // the camera's layout, open from the start
};

void PrintTo(const V4l2Case& c, std::ostream* out) { *out << c.inputFormat; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One ffmpeg capture of kFrames frames through pw-v4l2, converted to RGB;
// 0 when every frame arrived whole and the last shows the bars.
int captureOnce(lumox::test::VcamProcess& vcam, const V4l2Case& c, int run) {
    const std::string output = vcam.path("capture-" + std::to_string(run) + ".rgb");
    const std::string log = vcam.path("capture-" + std::to_string(run) + ".log");
    const int code = lumox::test::runClient({"pw-v4l2",
                                             "ffmpeg",
                                             "-nostdin",
                                             "-loglevel",
                                             "error",
                                             "-f",
                                             "v4l2",
                                             "-input_format",
                                             c.inputFormat,
                                             "-video_size",
                                             std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                             "-i",
                                             "/dev/video0",
                                             "-frames:v",
                                             std::to_string(kFrames),
                                             "-f",
                                             "rawvideo",
                                             "-pix_fmt",
                                             "rgb24",
                                             "-y",
                                             output},
                                            log, kCaptureTimeout);
    if (code != 0)
        return std::fprintf(stderr, "capture %d: ffmpeg ended with %d:\n%s", run, code, readFile(log).c_str()), 20;
    const std::string bytes = readFile(output);
    const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 3;
    if (bytes.size() != frameBytes * kFrames)
        return std::fprintf(stderr, "capture %d: %zu bytes, not %d frames\n", run, bytes.size(), kFrames), 21;
    const std::vector<unsigned char> last(bytes.end() - std::ptrdiff_t(frameBytes), bytes.end());
    return lumox::test::wrongBars(last, kWidth, kHeight, kTolerance) == 0 ? 0 : 22;
}

int checkCaptures(const V4l2Case& c) {
    lumox::test::PipeWirePhoneRig rig(std::to_string(kWidth) + "x" + std::to_string(kHeight), c.engineFormat);
    if (!rig.problem().empty()) return std::fprintf(stderr, "%s\n", rig.problem().c_str()), 2;
    for (int run = 0; run < kCaptures; ++run)
        if (const int code = captureOnce(rig.vcam(), c, run); code != 0) return code;
    return 0;
}

class PipeWireV4l2Capture : public ::testing::TestWithParam<V4l2Case> {};

TEST_P(PipeWireV4l2Capture, FfmpegCapturesThePhoneTwiceInOneSession) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(kPrograms); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkCaptures(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireV4l2Capture,
                         ::testing::Values(V4l2Case{"yuyv422", 1}, V4l2Case{"bgr24", 0}));

// The formats and sizes a V4L2 application lists (VIDIOC_ENUM_FMT,
// VIDIOC_ENUM_FRAMESIZES), as ffmpeg prints them.
int checkListing() {
    lumox::test::PipeWirePhoneRig rig(std::to_string(kWidth) + "x" + std::to_string(kHeight), 1);
    if (!rig.problem().empty()) return std::fprintf(stderr, "%s\n", rig.problem().c_str()), 2;
    const std::string log = rig.vcam().path("list.log");
    // ffmpeg ends with an error once it has listed ("Immediate exit requested").
    const int code = lumox::test::runClient(
        {"pw-v4l2", "ffmpeg", "-nostdin", "-hide_banner", "-f", "v4l2", "-list_formats", "all", "-i", "/dev/video0"},
        log, kCaptureTimeout);
    const std::string listing = readFile(log);
    std::fprintf(stderr, "%s", listing.c_str());
    if (code < 0) return std::fprintf(stderr, "ffmpeg did not end (%d)\n", code), 30;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (const char* wanted : {"yuyv422", "bgr24", "yuv420p"}) {
        const std::size_t line = listing.find(wanted);
        if (line == std::string::npos) return std::fprintf(stderr, "no %s\n", wanted), 31;
        const std::size_t end = listing.find('\n', line);
        if (listing.substr(line, end - line).find(size) == std::string::npos)
            return std::fprintf(stderr, "%s without %s\n", wanted, size.c_str()), 32;
    }
    return 0;
}

TEST(PipeWireV4l2, ListsTheFormatsAndSizes) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(kPrograms); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkListing()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
