// Audio output against lumox-vcam's microphone: block splitting, the drift
// control and what arrives in the WAV file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "output/device_table.h"
#include "output/video_output.h"
#include "output_fixtures.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

using Args = std::vector<std::string>;

std::vector<std::int16_t> ramp(std::size_t count, int start = 0) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = std::int16_t((start + int(i)) % 30000);
    return samples;
}

std::vector<std::int16_t> wavSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    if (bytes.size() < 44) return samples;
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

class AudioOutputTest : public ::testing::Test {
protected:
    // Starts the driver and opens the output on it; a failure is reported to
    // the caller, which stops the test (an ASSERT here would only leave this
    // helper and let the test carry on with no output).
    ::testing::AssertionResult start(Args args) {
        vcam_ = std::make_unique<test::VcamProcess>(args);
        if (!vcam_->ready()) return ::testing::AssertionFailure() << "lumox-vcam did not become ready";
        output_ = std::make_unique<VideoOutput>(0, VideoFormat{640, 360, 30.0f}, events_, devices_);
        const std::int32_t result = output_->openLink();
        if (result != 0) return ::testing::AssertionFailure() << "openLink returned " << result;
        return ::testing::AssertionSuccess();
    }
    // Sizes of the microphone writes seen since the last call.
    std::vector<long long> writes(std::size_t expected) {
        std::vector<long long> sizes;
        for (std::size_t i = 0; i < expected; ++i) {
            const std::string line = vcam_->waitFor("audio index=0");
            if (line.empty()) break;
            sizes.push_back(test::numberField(line, "bytes"));
        }
        return sizes;
    }

    test::TempConfigHome config_;
    test::RecordingOutputEvents events_;
    DeviceTable devices_;
    std::unique_ptr<test::VcamProcess> vcam_;
    std::unique_ptr<VideoOutput> output_;
};

TEST_F(AudioOutputTest, LongBlocksAreSplitAndNothingIsLost) {
    test::PrivateDeviceDir scratch;  // a place for the WAV file
    const std::string wav = scratch.root() + "/mic.wav";
    ASSERT_TRUE(start({"--wav", wav}));
    const auto first = ramp(960);
    const auto second = ramp(5000, 960);
    output_->OnAudioSamples(first.data(), 1920);
    output_->OnAudioSamples(second.data(), 10000);
    output_->OnAudioSamples(second.data(), 0);    // nothing
    output_->OnAudioSamples(second.data(), -22);  // a decoding error passed on: nothing
    EXPECT_EQ(writes(4), (std::vector<long long>{1920, 3840, 3840, 2320}));
    output_->closeLink();
    auto got = wavSamples(wav);
    auto wanted = first;
    wanted.insert(wanted.end(), second.begin(), second.end());
    EXPECT_EQ(got, wanted);
}

TEST_F(AudioOutputTest, SteadySurplusDropsEvery43rdSample) {
    ASSERT_TRUE(start({"--mic-backlog", "20000,22000", "--no-frame-lines"}));
    const auto block = ramp(960);
    // The first 100 writes fill the ring; nothing is dropped meanwhile.
    for (int i = 0; i < 100; ++i) output_->OnAudioSamples(block.data(), 1920);
    const auto filling = writes(100);
    ASSERT_EQ(filling.size(), 100u);
    for (long long size : filling) EXPECT_EQ(size, 1920);
    EXPECT_EQ(output_->audioDrift().step(), 43u);
    output_->OnAudioSamples(block.data(), 1920);
    EXPECT_EQ(writes(1), (std::vector<long long>{938 * 2}));  // 22 of 960 dropped
    // A block longer than one write: dropping counts from the block's start,
    // and the kept samples are split.
    const auto longBlock = ramp(4300);
    output_->OnAudioSamples(longBlock.data(), 8600);
    EXPECT_EQ(writes(3), (std::vector<long long>{3840, 3840, 2 * (4300 - 99 - 2 * 1920)}));
}

TEST_F(AudioOutputTest, WideSpreadAndNegativeBacklogDropNothing) {
    ASSERT_TRUE(start({"--mic-backlog", "-100,30000,1000"}));
    const auto block = ramp(960);
    for (int i = 0; i < 120; ++i) output_->OnAudioSamples(block.data(), 1920);
    const auto sizes = writes(120);
    ASSERT_EQ(sizes.size(), 120u);
    for (long long size : sizes) EXPECT_EQ(size, 1920);
    EXPECT_EQ(output_->audioDrift().step(), 0u);
    bool zeroSeen = false;
    for (std::int32_t entry : output_->audioDrift().entries()) {
        EXPECT_GE(entry, 0);
        zeroSeen |= entry == 0;
    }
    EXPECT_TRUE(zeroSeen);  // -100 stored as 0
}

TEST_F(AudioOutputTest, NoMicrophoneNoWrites) {
    test::RecordingOutputEvents events;
    test::PrivateDeviceDir dir;
    DeviceTable devices;
    VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
#ifdef _WIN32
    // The relay driver's microphone device is installed with no driver
    // behind it: it opens, and its query fails.
    EXPECT_EQ(output.openLink(), VideoOutput::kMicrophoneQueryFailed);
#else
    EXPECT_EQ(output.openLink(), VideoOutput::kMicrophoneOpenFailed);
#endif
    const auto block = ramp(960);
    output.OnAudioSamples(block.data(), 1920);
    EXPECT_EQ(output.audioDrift().counter(), 0u);
}

}  // namespace
}  // namespace lumox
