// The video decoder on Windows: the Windows FFmpeg build decodes H.264 and
// HEVC in software, and the DXVA2 path either yields a working decoder or
// fails cleanly (Wine has no video acceleration headless).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/video_decoder.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "temp_config.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed inputs of the video-packet fuzzer: an options byte, then access
// units as {u16 little-endian length, bytes}.
std::vector<Bytes> corpusUnits(const std::string& name) {
    // A file that cannot be opened yields no bytes and so no units, which the unit counts asserted
    // in the software tests would report.
    std::ifstream in(std::string(LUMOX_SOURCE_DIR) + "/tests/fuzz/corpus/video_packets/" + name, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> units;
    // Starts at 1 to skip the options byte. With the bytes 00 03 00 a b c, the length is 3, the
    // unit is a b c, and at ends at 6.
    for (std::size_t at = 1; at + 2 <= data.size();) {
        const std::size_t length = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        at += 2;
        // A last unit cut short by the end of the file is dropped.
        if (length > data.size() - at) break;
        units.emplace_back(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    return units;
}

// Collects one size per decoded picture. OnFrameDecoded appends while the test waits in waitFor(),
// so sizes_ is only touched under mutex_.
class PictureCounter : public FrameSink {
public:
    explicit PictureCounter(DecodedFramePair& pair) : pair_(pair) {}
    void OnFrameTiming(float) override {}
    // A clear-only report, or one whose stamp matches no ready slot, is recorded as 0 by 0. It
    // still counts as a picture, but then fails the size comparison in expectAllPictures().
    void OnFrameDecoded(bool clearOnly, float stamp) override {
        int width = 0, height = 0;
        if (!clearOnly) {
            // Every ready slot is given back; the one with the reported stamp is measured.
            while (ReadyFrame taken = pair_.takeReady()) {
                if (taken.stamp() != stamp) continue;
                width = taken.frame()->width;
                height = taken.frame()->height;
            }
        }
        // Locked only after the slots have been handled, so mutex_ is not held while the pair is
        // in use.
        std::lock_guard lock(mutex_);
        sizes_.push_back({width, height});
        changed_.notify_all();
    }
    // Returns a copy of what has arrived, which is fewer than count if 30 seconds pass; the caller
    // has to check the number.
    std::vector<std::pair<int, int>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sizes_.size() >= count; });
        return sizes_;
    }

private:
    DecodedFramePair& pair_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> sizes_;
};

void expectAllPictures(VideoDecoder& decoder, PictureCounter& sink, const std::vector<Bytes>& units) {
    // The unit's index serves as its stamp, giving every picture a distinct value for
    // OnFrameDecoded to match.
    for (std::size_t i = 0; i < units.size(); ++i) decoder.Enqueue(float(i), units[i].data(), units[i].size());
    const auto sizes = sink.waitFor(units.size());
    ASSERT_EQ(sizes.size(), units.size());
    for (const auto& size : sizes) EXPECT_EQ(size, std::make_pair(96, 64));
}

// Member order matters: config redirects the settings before the rest is built and restores them
// last, and sink keeps a reference to pair. Each test's decoder is a local, so it is gone before
// any of them.
class WindowsVideoDecoder : public ::testing::Test {
protected:
    test::TempConfigHome config;
    DecodedFramePair pair;
    PictureCounter sink{pair};
};

TEST_F(WindowsVideoDecoder, H264InSoftware) {
    const auto units = corpusUnits("h264_ring0");
    ASSERT_EQ(units.size(), 4u);
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->isH264());
    expectAllPictures(*decoder, sink, units);
}

TEST_F(WindowsVideoDecoder, HevcInSoftware) {
    const auto units = corpusUnits("hevc_ring0");
    ASSERT_EQ(units.size(), 3u);
    // The options form asks for HEVC alone; passing true instead would take the DXVA2 path tested
    // below.
    VideoDecoder::Options options;
    options.hevc = true;
    auto decoder = VideoDecoder::Create(pair, sink, options);
    ASSERT_TRUE(decoder);
    expectAllPictures(*decoder, sink, units);
}

TEST_F(WindowsVideoDecoder, Dxva2HevcDecodesOrFailsCleanly) {
    auto decoder = VideoDecoder::Create(pair, sink, true);
    // Both outcomes can pass, so the log is the only place that shows which branch ran.
    std::cout << "DXVA2 HEVC decoder: " << (decoder ? "made" : "not available") << std::endl;
    if (!decoder) {
        // The engine's retry.
        auto retry = VideoDecoder::Create(pair, sink, false);
        ASSERT_TRUE(retry);
        EXPECT_TRUE(retry->isH264());
        return;
    }
    EXPECT_FALSE(decoder->isH264());
    expectAllPictures(*decoder, sink, corpusUnits("hevc_ring0"));
}

}  // namespace
}  // namespace lumox
