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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "network_namespace.h"
#include "pattern_bars.h"
#include "pipewire_clients.h"
#include "pipewire_phone_rig.h"
#include "tied_child.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr double kPhoneFps = 30;
constexpr int kMeasureMs = 4000;  // frames are counted this long after the first
constexpr int kTolerance = 10;    // as the GStreamer test: H.264 and the conversions
// Frames per second the page may count, as a share of the phone's rate.
constexpr double kLowestShare = 0.8;
constexpr double kHighestShare = 1.1;
constexpr auto kPageDeadline = 90s;
constexpr auto kPoll = 50ms;
constexpr const char* kMarker = "\"LUMOXTEST ";
constexpr const char* kMarkerEnd = "\", source:";

const std::vector<lumox::test::NeededProgram> kPrograms = {{"chromium", "chromium"}};

// The page: the camera at the phone's size, every frame of the track counted
// through a MediaStreamTrackProcessor, the last one drawn and read back. It
// reports through console lines "LUMOXTEST ..." (Chromium logs them).
const char* const kPage = R"html(<!doctype html>
<html><body><canvas id="c"></canvas><script>
const say = (text) => console.log("LUMOXTEST " + text);
(async () => {
  try {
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

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

// The page's report lines, in order, without the marker.
std::vector<std::string> reportLines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = log.find(kMarker); at != std::string::npos; at = log.find(kMarker, at + 1)) {
        const std::size_t start = at + std::char_traits<char>::length(kMarker);
        const std::size_t end = log.find(kMarkerEnd, start);
        const std::size_t newline = log.find('\n', start);
        if (end == std::string::npos || end > newline) break;  // a line not written yet
        lines.push_back(log.substr(start, end - start));
    }
    return lines;
}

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

// Headless Chromium on `page` with its own profile, home and the session's
// bus (inherited), logging to `log`; its process id.
pid_t startChromium(const std::string& dir, const std::string& page, const std::string& runtimeDir,
                    const std::string& log) {
    std::vector<std::string> arguments = {
        "chromium",
        "--headless=new",
        "--no-sandbox",  // runs as root in the test's namespaces; the page is ours
        "--user-data-dir=" + dir + "/profile",
        "--enable-features=WebRtcPipeWireCamera",
        "--use-fake-ui-for-media-stream",  // the browser's own prompt: allow
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-breakpad",
        "--disable-sync",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--no-default-browser-check",
        "--no-first-run",
        "--no-pings",
        "--metrics-recording-only",
        "--disable-gpu",
        "--enable-logging=stderr",
        "--v=0",
        "file://" + page,
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("XDG_CACHE_HOME=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + dir + "/home");
    environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    std::vector<char*> argv, env;
    for (std::string& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = lumox::test::spawnTiedChild("chromium", argv.data(), env.data(), -1, out, true, out);
    if (out >= 0) close(out);
    return pid;
}

void endChromium(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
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

    const std::string page = session.root() + "/camera.html";
    std::ofstream(page) << replaced(replaced(replaced(replaced(kPage, "MEASURE_MS", std::to_string(kMeasureMs)),
                                                      "WIDTH", std::to_string(kWidth)),
                                             "HEIGHT", std::to_string(kHeight)),
                                    "FPS", std::to_string(int(kPhoneFps)));
    const std::string log = session.root() + "/chromium.log";
    const pid_t browser = startChromium(session.root(), page, rig.runtimeDir(), log);
    if (browser < 0) return std::fprintf(stderr, "chromium did not start\n"), 5;
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + kPageDeadline;
    int status = 0;
    bool exited = false;
    while ((lines = reportLines(readFile(log))).empty() || lines.back() != "end") {
        if (std::chrono::steady_clock::now() > deadline || (exited = waitpid(browser, &status, WNOHANG) == browser))
            break;
        std::this_thread::sleep_for(kPoll);
    }
    if (!exited) endChromium(browser);
    std::string picture64, result;
    for (const std::string& line : lines) {
        if (line.rfind("picture ", 0) == 0)
            picture64 += line.substr(8);
        else
            std::fprintf(stderr, "page: %s\n", line.c_str()), result = line.rfind("result ", 0) == 0 ? line : result;
    }
    if (lines.empty() || lines.back() != "end") {
        std::fprintf(stderr, "the page did not finish; chromium's log:\n%s\n", readFile(log).c_str());
        return 6;
    }
    int width = 0, height = 0, frames = 0;
    double seconds = 0;
    if (std::sscanf(result.c_str(), "result width=%d height=%d frames=%d seconds=%lf", &width, &height, &frames,
                    &seconds) != 4 ||
        seconds <= 0) {
        std::fprintf(stderr, "no result; chromium's log:\n%s\n", readFile(log).c_str());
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
