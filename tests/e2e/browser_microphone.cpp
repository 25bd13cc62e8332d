// Chromium records lumox-vcam's PipeWire microphone, as on a desktop: through
// PipeWire's PulseAudio server, with lumox-phone's tone streaming through the
// engine. A local page asks getUserMedia for the microphone (no echo
// cancelling, noise suppression or gain control), reads the track's sound for
// a few seconds and reports how many samples came and how often the tone
// rose through zero: as many samples a second as the rate says, at the
// phone's frequency. Chromium runs headless inside the test's network
// namespace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chromium_page.h"
#include "network_namespace.h"
#include "pipewire_clients.h"
#include "pipewire_phone_rig.h"
#include "temp_config.h"

namespace {

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kToneHz = 1000;
constexpr int kMeasureMs = 4000;
// Samples a second, as a share of the track's rate; the tone's frequency
// within this share of the phone's.
constexpr double kLowestShare = 0.9;
constexpr double kHighestShare = 1.1;
constexpr double kFrequencyShare = 0.02;
constexpr double kTonePeak = 0.06;  // the tone's peak, full scale 1 (about 2000 of 32767)

const std::vector<lumox::test::NeededProgram> kPrograms = {{"chromium", "chromium"},
                                                           {"pipewire-pulse", "pipewire-pulse"}};

// Rising zero crossings are counted once the tone has begun (a sample of at
// least PEAK), over the first channel.
const char* const kPage = R"html(<!doctype html>
<html><body><script>
const say = (text) => console.log("LUMOXTEST " + text);
(async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(
        {audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false}, video: false});
    const track = stream.getAudioTracks()[0];
    say("track " + track.label + " " + JSON.stringify(track.getSettings()));
    const reader = new MediaStreamTrackProcessor({track}).readable.getReader();
    let first = null, samples = 0, rate = 0, rising = 0, toneSamples = 0, peak = 0, previous = 0, tone = false;
    for (;;) {
      const {value: data, done} = await reader.read();
      if (done) throw new Error("the track ended");
      const now = performance.now();
      if (first === null) {
        first = now;
      } else {
        samples += data.numberOfFrames;
        rate = data.sampleRate;
        const channel = new Float32Array(data.numberOfFrames);
        data.copyTo(channel, {planeIndex: 0, format: "f32-planar"});
        for (const sample of channel) {
          peak = Math.max(peak, Math.abs(sample));
          if (!tone && Math.abs(sample) >= PEAK) tone = true;
          if (tone) {
            ++toneSamples;
            if (previous < 0 && sample >= 0) ++rising;
          }
          previous = sample;
        }
      }
      data.close();
      if (now - first >= MEASURE_MS) break;
    }
    track.stop();
    say("result samples=" + samples + " rate=" + rate + " seconds=" + ((performance.now() - first) / 1000).toFixed(3) +
        " tone_samples=" + toneSamples + " rising=" + rising + " peak=" + peak.toFixed(4));
  } catch (e) {
    say("error " + e.name + ": " + e.message);
  }
  say("end");
})();
</script></body></html>
)html";

// A directory for Chromium's profile and page, removed at the end.
struct PageDirectory {
    const std::string path = lumox::test::makeTemporaryDirectory("lumox-browser");
    ~PageDirectory() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
};

int checkBrowserMicrophone() {
    lumox::test::PipeWirePhoneRig rig("640x360", 1, {"--tone", std::to_string(kToneHz)});
    if (!rig.problem().empty()) return std::fprintf(stderr, "%s\n", rig.problem().c_str()), 2;
    if (!rig.startPulseServer()) return std::fprintf(stderr, "pipewire-pulse did not open its socket\n"), 3;
    const PageDirectory directory;
    const std::string& dir = directory.path;
    if (dir.empty()) return std::fprintf(stderr, "no temporary directory\n"), 4;
    std::ofstream(dir + "/page.html") << lumox::test::replaced(
        lumox::test::replaced(kPage, "MEASURE_MS", std::to_string(kMeasureMs)), "PEAK", std::to_string(kTonePeak));
    const std::string log = dir + "/chromium.log";
    const std::vector<std::string> lines = lumox::test::runChromiumPage(dir, rig.runtimeDir(), log);
    std::string result;
    for (const std::string& line : lines) {
        std::fprintf(stderr, "page: %s\n", line.c_str());
        if (line.rfind("result ", 0) == 0) result = line;
    }
    long samples = 0, toneSamples = 0, rising = 0;
    int rate = 0;
    double seconds = 0, peak = 0;
    if (lines.empty() || lines.back() != "end" ||
        std::sscanf(result.c_str(), "result samples=%ld rate=%d seconds=%lf tone_samples=%ld rising=%ld peak=%lf",
                    &samples, &rate, &seconds, &toneSamples, &rising, &peak) != 6 ||
        seconds <= 0 || rate <= 0) {
        std::fprintf(stderr, "no result; chromium's log:\n%s\n", lumox::test::readChromiumLog(log).c_str());
        return 5;
    }
    const double perSecond = double(samples) / seconds;
    std::fprintf(stderr, "%ld samples in %.3f s: %.0f a second at %d Hz\n", samples, seconds, perSecond, rate);
    if (perSecond < kLowestShare * rate || perSecond > kHighestShare * rate) return 6;
    if (toneSamples < samples / 2) return std::fprintf(stderr, "the tone in %ld samples only\n", toneSamples), 7;
    const double frequency = double(rising) * rate / double(toneSamples);
    std::fprintf(stderr, "tone %.1f Hz, peak %.4f\n", frequency, peak);
    return std::abs(frequency - kToneHz) <= kFrequencyShare * kToneHz ? 0 : 8;
}

TEST(BrowserMicrophone, ChromiumHearsThePhonesTone) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(kPrograms); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkBrowserMicrophone()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
