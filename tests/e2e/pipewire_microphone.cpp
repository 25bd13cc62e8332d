// lumox-vcam's PipeWire microphone: the engine streams a phone's tone into
// lumox_microphone_0 and pw-record, an ordinary PipeWire application, records
// it from the node. The recording must hold the phone's tone at its frequency,
// without a gap of silence of 5 ms or more once the tone has begun, and be as
// long as the recorder ran: the node keeps the daemon's clock and pads with
// silence rather than stalling or running fast. When the engine stops
// writing, the node runs dry and lumox-vcam reports the underrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "pipewire_clients.h"
#include "pipewire_daemon.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

constexpr int kToneHz = 1000;
constexpr std::uint32_t kRate = 48000;
constexpr auto kRecording = 10000ms;
constexpr auto kDryRecording = 3000ms;
// A gap: this many samples in a row near silence (the tone's peaks are far
// above kSilence; its zero crossings take a sample or two).
constexpr std::size_t kGapSamples = kRate * 5 / 1000;
constexpr int kSilence = 200;
// Windows of the recording the frequency is measured over (100 crossings each).
constexpr std::size_t kWindow = kRate / 10;
// A window counts as tone when no sample in it is near silence for long:
// its peak is at least this (the phone's tone is far louder).
constexpr int kTonePeak = 2000;
// What the recording may lack at its start: the recorder's own start, before
// it is linked to the node.
constexpr double kStartAllowanceSeconds = 1.5;

// Frequencies of the windows that hold sound, from their rising zero crossings.
std::vector<double> windowFrequencies(const std::vector<std::int16_t>& samples) {
    std::vector<double> frequencies;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        int peak = 0, rising = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) {
            peak = std::max(peak, std::abs(int(samples[i])));
            if (i > at && samples[i - 1] < 0 && samples[i] >= 0) ++rising;
        }
        if (peak >= kTonePeak) frequencies.push_back(double(rising) * kRate / double(kWindow));
    }
    return frequencies;
}

// Runs of kGapSamples or more near silence between the first and the last
// loud sample: the sound the node padded.
[[maybe_unused]] std::size_t silentRuns(const std::vector<std::int16_t>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) >= kTonePeak) {
            first = std::min(first, i);
            last = i;
        }
    std::size_t runs = 0, quiet = 0;
    for (std::size_t i = first; i < last; ++i) {
        quiet = std::abs(int(samples[i])) < kSilence ? quiet + 1 : 0;
        if (quiet == kGapSamples) {
            ++runs;
            std::fprintf(stderr, "a gap at %.3f s\n", double(i + 1 - kGapSamples) / kRate);
        }
    }
    return runs;
}

// One recording; 0 when it holds the tone as it should, otherwise the reason
// on stderr and a non-zero code. A child process of its own: the library is
// initialised once per process.
int checkMicrophone() {
    lumox::test::PipeWireDaemon daemon;
    if (!daemon.problem().empty()) return std::fprintf(stderr, "%s\n", daemon.problem().c_str()), 2;
    // The camera is open from the start, so the engine asks the phone to stream.
    lumox::test::VcamProcess vcam({"--pipewire", "on", "--open", "640x360", "--format", "0", "--no-frame-lines"});
    if (!vcam.ready()) return std::fprintf(stderr, "lumox-vcam did not start\n"), 3;
    if (vcam.count("node=lumox_microphone_0") != 1) return std::fprintf(stderr, "no microphone node\n"), 3;
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                                     "3b000000112233445566778899aabbcc", "--formats", "640x360@30", "--tone",
                                     std::to_string(kToneHz)});
    if (!phone.waitListening()) return std::fprintf(stderr, "lumox-phone is not listening\n"), 4;
    lumox::test::EngineHost host;
    if (!host.loaded()) return std::fprintf(stderr, "engine library not loaded\n"), 4;
    host.addAdbDevice("MIC1", phone.infoPort(), phone.controlPort());
    host.start(1);
    if (host.open() != 0) return std::fprintf(stderr, "EOpen failed\n"), 5;
    if (!phone.waitForLine("engine-connected", 30s)) return std::fprintf(stderr, "the engine did not connect\n"), 6;
    // The engine writes the phone's sound to the microphone device.
    if (vcam.waitFor("audio index=0", 20000).empty())
        return std::fprintf(stderr, "no sound reached lumox-vcam\n"), 7;

    const std::string wav = vcam.path("microphone.wav");
    std::chrono::duration<double> elapsed{};
    if (!lumox::test::recordSound("lumox_microphone_0", wav, vcam.path("pw-record.log"), kRecording, elapsed))
        return std::fprintf(stderr, "pw-record did not record (see %s)\n", vcam.path("pw-record.log").c_str()), 8;

    host.uninitialize(0);

    std::vector<std::int16_t> samples;
    std::uint32_t rate = 0;
    if (!lumox::test::readMonoWav(wav, samples, rate)) return std::fprintf(stderr, "no 16-bit mono WAV\n"), 9;
    if (rate != kRate) return std::fprintf(stderr, "recorded at %u Hz\n", rate), 10;

    // As long as the recorder ran, less its start; never longer (the node
    // does not run ahead of the clock when sound arrives in bursts).
    const double seconds = double(samples.size()) / kRate;
    std::fprintf(stderr, "recorded %.3f s in %.3f s\n", seconds, elapsed.count());
    if (seconds > elapsed.count() + 0.1 || seconds < elapsed.count() - kStartAllowanceSeconds)
        return std::fprintf(stderr, "the recording's length is off\n"), 11;

    // The tone, at its frequency, in most of what was recorded.
    std::vector<double> frequencies = windowFrequencies(samples);
    const std::size_t windows = samples.size() / kWindow;
    std::fprintf(stderr, "%zu of %zu windows hold sound\n", frequencies.size(), windows);
    if (frequencies.empty() || frequencies.size() * 2 < windows) return std::fprintf(stderr, "mostly silence\n"), 12;
    std::sort(frequencies.begin(), frequencies.end());
    const double median = frequencies[frequencies.size() / 2];
    std::fprintf(stderr, "median %.1f Hz, from %.1f to %.1f Hz\n", median, frequencies.front(), frequencies.back());
    if (std::abs(median - kToneHz) > kToneHz * 0.02) return std::fprintf(stderr, "not the phone's tone\n"), 13;
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Continuous sound is a real-time property: checked in the normal build
    // only, since a sanitizer slows the engine and the node several times
    // (one 5 ms gap in 10 s under ThreadSanitizer on two cores).
    if (const std::size_t gaps = silentRuns(samples); gaps != 0)
        return std::fprintf(stderr, "%zu gaps of silence in the tone\n", gaps), 16;
#endif

    // The engine gone (uninitialised above), a recorder finds the node dry:
    // an underrun, reported.
    std::chrono::duration<double> dryElapsed{};
    if (!lumox::test::recordSound("lumox_microphone_0", vcam.path("dry.wav"), vcam.path("pw-record-dry.log"),
                                  kDryRecording, dryElapsed))
        return std::fprintf(stderr, "the second pw-record did not record\n"), 14;
    if (vcam.waitFor("pipewire-microphone-underruns index=0 count=", 5000).empty())
        return std::fprintf(stderr, "no underrun reported\n"), 15;
    return 0;
}

TEST(PipeWireMicrophone, RecordsThePhoneToneFromTheNode) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    if (const std::string why = lumox::test::pipeWireSkipReason(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EXIT(std::_Exit(checkMicrophone()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
