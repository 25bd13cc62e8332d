// Chromium opens lumox-vcam's PipeWire camera through the camera portal, as
// on a desktop: a private session bus, xdg-desktop-portal with the
// permission store's camera entry (no dialog), PipeWire and its session
// manager, lumox-phone streaming its test pattern through the engine. A local
// page asks getUserMedia for the camera, counts the frames the track
// delivers for a few seconds, draws the last one on a canvas and reads its
// pixels back: the frame rate must be the phone's and the picture the
// phone's bars. Chromium runs headless inside the test's network namespace,
// with its background traffic switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chromium_page.h"
#include "desktop_session.h"
#include "network_namespace.h"
#include "pattern_bars.h"
#include "pipewire_clients.h"
#include "pipewire_phone_rig.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr double kPhoneFps = 30;
constexpr int kMeasureMs = 4000;  // frames are counted this long after the first
constexpr int kTolerance = 10;    // as the GStreamer test: H.264 and the conversions
// Frames per second the page may count, as a share of the phone's rate.
constexpr double kLowestShare = 0.8;
constexpr double kHighestShare = 1.1;

const std::vector<lumox::test::NeededProgram> kPrograms = {{"chromium", "chromium"}};

// The page: the camera at the phone's size, every frame of the track counted
// through a MediaStreamTrackProcessor, the last one drawn and read back. It
// reports through console lines "LUMOXTEST ..." (Chromium logs them).
const char* const kPage = R"html(<!doctype html>
<html><body><canvas id="c"></canvas><script>
const say = (text) => console.log("LUMOXTEST " + text);
(async () => {
  try {
    // The session manager lets the portal's connection see the camera a
    // moment after Chromium first lists its cameras (which then finds none);
    // a later listing has it.
    while (!(await navigator.mediaDevices.enumerateDevices()).some((d) => d.kind === "videoinput"))
      await new Promise((resolve) => setTimeout(resolve, 100));
    const stream = await navigator.mediaDevices.getUserMedia(
        {video: {width: WIDTH, height: HEIGHT, frameRate: FPS}, audio: false});
    const track = stream.getVideoTracks()[0];
    say("track " + track.label + " " + JSON.stringify(track.getSettings()));
    const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
    let first = null, frames = 0, last = null;
    for (;;) {
      const {value: frame, done} = await reader.read();
      if (done) throw new Error("the track ended");
      const now = performance.now();
      if (first === null) first = now; else ++frames;
      if (last) last.close();
      last = frame;
      if (now - first >= MEASURE_MS) break;
    }
    const seconds = (performance.now() - first) / 1000;
    const canvas = document.getElementById("c");
    canvas.width = last.displayWidth;
    canvas.height = last.displayHeight;
    const context = canvas.getContext("2d");
    context.drawImage(last, 0, 0);
    last.close();
    track.stop();
    const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = new Uint8Array(canvas.width * canvas.height * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4) {
      rgb[j++] = rgba[i]; rgb[j++] = rgba[i + 1]; rgb[j++] = rgba[i + 2];
    }
    const chunk = 48000;  // bytes per line: 64000 characters of base64
    for (let at = 0; at < rgb.length; at += chunk) {
      let text = "";
      for (const b of rgb.subarray(at, at + chunk)) text += String.fromCharCode(b);
      say("picture " + btoa(text));
    }
    say("result width=" + canvas.width + " height=" + canvas.height + " frames=" + frames +
        " seconds=" + seconds.toFixed(3));
  } catch (e) {
    say("error " + e.name + ": " + e.message);
  }
  say("end");
})();
</script></body></html>
)html";

bool decodeBase64(const std::string& text, std::vector<unsigned char>& out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + std::size_t(k)];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if ((v[k] = value(c)) < 0 || pad > 0) {
                return false;
            }
        }
        const unsigned bits = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out.push_back(static_cast<unsigned char>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<unsigned char>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<unsigned char>(bits));
    }
    return true;
}

struct BrowserCase {
    int width;
    int height;
};

void PrintTo(const BrowserCase& c, std::ostream* out) { *out << c.width << "x" << c.height; }

int checkBrowserCamera(const BrowserCase& c) {
    const int kWidth = c.width, kHeight = c.height;
    lumox::test::DesktopSession session;
    if (!session.problem().empty()) return std::fprintf(stderr, "%s\n", session.problem().c_str()), 2;
    lumox::test::PipeWirePhoneRig rig(std::to_string(kWidth) + "x" + std::to_string(kHeight), 1, {"--no-audio"},
                                      session.busAddress());
    if (!rig.problem().empty()) return std::fprintf(stderr, "%s\n", rig.problem().c_str()), 3;
    if (!session.startPortal(rig.runtimeDir()) || !session.grantCamera())
        return std::fprintf(stderr, "%s\n", session.problem().c_str()), 4;

    std::ofstream(session.root() + "/page.html") << lumox::test::replaced(
        lumox::test::replaced(
            lumox::test::replaced(lumox::test::replaced(kPage, "MEASURE_MS", std::to_string(kMeasureMs)), "WIDTH",
                                  std::to_string(kWidth)),
            "HEIGHT", std::to_string(kHeight)),
        "FPS", std::to_string(int(kPhoneFps)));
    const std::string log = session.root() + "/chromium.log";
    const std::vector<std::string> lines = lumox::test::runChromiumPage(session.root(), rig.runtimeDir(), log);
    std::string picture64, result;
    for (const std::string& line : lines) {
        if (line.rfind("picture ", 0) == 0)
            picture64 += line.substr(8);
        else
            std::fprintf(stderr, "page: %s\n", line.c_str()), result = line.rfind("result ", 0) == 0 ? line : result;
    }
    if (lines.empty() || lines.back() != "end") {
        std::fprintf(stderr, "the page did not finish; chromium's log:\n%s\n",
                     lumox::test::readChromiumLog(log).c_str());
        return 6;
    }
    int width = 0, height = 0, frames = 0;
    double seconds = 0;
    if (std::sscanf(result.c_str(), "result width=%d height=%d frames=%d seconds=%lf", &width, &height, &frames,
                    &seconds) != 4 ||
        seconds <= 0) {
        std::fprintf(stderr, "no result; chromium's log:\n%s\n", lumox::test::readChromiumLog(log).c_str());
        return 7;
    }
    const double fps = frames / seconds;
    std::fprintf(stderr, "%d frames in %.3f s: %.2f fps\n", frames, seconds, fps);
    if (width != kWidth || height != kHeight) return std::fprintf(stderr, "picture %dx%d\n", width, height), 8;
    if (fps < kLowestShare * kPhoneFps || fps > kHighestShare * kPhoneFps) return 9;
    std::vector<unsigned char> rgb;
    if (!decodeBase64(picture64, rgb) || rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        return std::fprintf(stderr, "picture of %zu bytes\n", rgb.size()), 10;
    return lumox::test::wrongBars(rgb, width, height, kTolerance) == 0 ? 0 : 11;
}

class BrowserCamera : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserCamera, ChromiumShowsThePhoneThroughTheCameraPortal) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(kPrograms); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = lumox::test::DesktopSession::missingPart(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkBrowserCamera(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrowserCamera, ::testing::Values(BrowserCase{640, 360}, BrowserCase{1280, 720}));

}  // namespace
