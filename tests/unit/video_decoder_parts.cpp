// The pieces of the video decoder that need no codec: the packet ring, the
// decoded-frame pair's slot choice and pictures, and the hardware
// pixel-format chooser.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "media/packet_ring.h"
#include "connection/pixel_format_chooser.h"
#include "media/decoded_frame_pair.h"

namespace lumox {
namespace {

std::vector<std::uint8_t> pattern(std::uint32_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

struct RingStep {
    std::uint32_t push;  // bytes to push (0: none)
    bool accepted;
    std::uint32_t pop;                // bytes to pop (0: none)
    std::uint32_t read, write, used;  // offsets afterwards
};

// Capacity 10: pushes and pops that end exactly at the block's end, wrap in
// two parts, fill the ring completely and overrun it.
const RingStep kRingSteps[] = {
    {6, true, 0, 0, 6, 6},   {4, true, 0, 0, 0, 10},  // ends exactly at the end: write offset back to 0
    {1, false, 0, 0, 0, 10},                          // full
    {0, false, 6, 6, 0, 4},  {5, true, 0, 6, 5, 9},  {2, false, 0, 6, 5, 9},  // one byte free
    {0, false, 4, 0, 5, 5},                                                   // read ends exactly at the end
    {0, false, 5, 5, 5, 0},  {8, true, 0, 5, 3, 8},  // wraps: 5 bytes at the end, 3 at the start
    {0, false, 8, 3, 3, 0},                          // read wraps the same way
};

TEST(PacketRing, OffsetsAndContentsThroughWrapAround) {
    PacketRing ring(10);
    ASSERT_TRUE(ring.valid());
    std::vector<std::uint8_t> expected;  // bytes held, oldest first
    std::uint8_t seed = 1;
    int step = 0;
    for (const RingStep& s : kRingSteps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        if (s.push) {
            const auto bytes = pattern(s.push, seed);
            seed = std::uint8_t(seed + 40);
            EXPECT_EQ(ring.push(bytes.data(), s.push), s.accepted);
            if (s.accepted) expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        if (s.pop) {
            std::vector<std::uint8_t> out(s.pop, 0xEE);
            ASSERT_EQ(ring.pop(out.data(), s.pop), s.pop);
            EXPECT_EQ(out, std::vector<std::uint8_t>(expected.begin(), expected.begin() + s.pop));
            expected.erase(expected.begin(), expected.begin() + s.pop);
        }
        EXPECT_EQ(ring.readOffset(), s.read);
        EXPECT_EQ(ring.writeOffset(), s.write);
        EXPECT_EQ(ring.used(), s.used);
        EXPECT_EQ(ring.freeBytes(), 10 - s.used);
    }
}

TEST(PacketRing, PopTakesAtMostWhatIsHeld) {
    PacketRing ring(16);
    const auto bytes = pattern(5, 9);
    ASSERT_TRUE(ring.push(bytes.data(), 5));
    std::vector<std::uint8_t> out(12, 0);
    EXPECT_EQ(ring.pop(out.data(), 12), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), bytes);
    EXPECT_EQ(out[5], 0);  // nothing written past the bytes held
    EXPECT_EQ(ring.pop(out.data(), 12), 0u);
    EXPECT_TRUE(ring.push(nullptr, 0));
    EXPECT_EQ(ring.used(), 0u);
}

struct AcquireCase {
    const char* name;
    std::int32_t state0, state1;
    float stamp0, stamp1;
    int chosen;
};

const AcquireCase kAcquireCases[] = {
    {"both free", 0, 0, 0, 0, 0},
    {"slot 0 ready", 2, 0, 1, 0, 1},
    {"slot 1 in use", 0, 1, 0, 1, 0},
    {"both ready, slot 0 older", 2, 2, 1.0f, 2.0f, 0},
    {"both ready, slot 1 older", 2, 2, 2.0f, 1.0f, 1},
    {"both ready, same stamp", 2, 2, 3.0f, 3.0f, 1},
    {"in use and ready, slot 0 older", 1, 2, 1.0f, 2.0f, 0},
};

// Free slots first, slot 0 before slot 1; with both taken, after the wait, the
// older stamp (slot 1 on a tie). The chosen slot is marked in use.
TEST(DecodedFramePair, AcquireForDecodeChoosesBySlotStates) {
    for (const AcquireCase& c : kAcquireCases) {
        SCOPED_TRACE(c.name);
        DecodedFramePair pair;
        ASSERT_TRUE(pair.slots[0].frame && pair.slots[1].frame);
        pair.slots[0].state = c.state0;
        pair.slots[1].state = c.state1;
        pair.slots[0].stamp = c.stamp0;
        pair.slots[1].stamp = c.stamp1;
        EXPECT_EQ(pair.AcquireForDecode(), pair.slots[std::size_t(c.chosen)].frame);
        EXPECT_EQ(pair.slots[std::size_t(c.chosen)].state, DecodedFramePair::kInUse);
        const std::int32_t other = c.chosen == 0 ? c.state1 : c.state0;
        EXPECT_EQ(pair.slots[std::size_t(1 - c.chosen)].state, other);
    }
}

// A slot freed by the frame writer during the wait is taken, even when it
// holds the newer stamp.
TEST(DecodedFramePair, AcquireForDecodeTakesASlotFreedWhileWaiting) {
    DecodedFramePair pair;
    pair.slots[0] = {DecodedFramePair::kReady, 1.0f, pair.slots[0].frame};
    pair.slots[1] = {DecodedFramePair::kReady, 2.0f, pair.slots[1].frame};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(pair.mutex);
        pair.slots[1].state = DecodedFramePair::kFree;
    });
    AVFrame* chosen = pair.AcquireForDecode();
    writer.join();
    EXPECT_EQ(chosen, pair.slots[1].frame);
    EXPECT_EQ(pair.slots[0].state, DecodedFramePair::kReady);
}

TEST(DecodedFramePair, MarkReadyReleaseAndReset) {
    DecodedFramePair pair;
    AVFrame* frame = pair.AcquireForDecode();
    pair.markReady(frame, 4.5f);
    EXPECT_EQ(pair.slots[0].state, DecodedFramePair::kReady);
    EXPECT_EQ(pair.slots[0].stamp, 4.5f);
    pair.release(frame);
    EXPECT_EQ(pair.slots[0].state, DecodedFramePair::kFree);
    pair.markReady(pair.slots[1].frame, 2.0f);
    pair.release(nullptr);  // a slot without a frame is never matched
    EXPECT_EQ(pair.slots[1].state, DecodedFramePair::kReady);
    pair.reset();
    for (const auto& slot : pair.slots) {
        EXPECT_EQ(slot.state, DecodedFramePair::kFree);
        EXPECT_EQ(slot.stamp, 0.0f);
    }
}

// At the end of a stream the pictures the pair holds go, so the decoder's
// pools can be freed; the one the writer is taking stays.
TEST(DecodedFramePair, ReleasePicturesKeepsOnlyTheSlotInUse) {
    DecodedFramePair pair;
    for (auto& slot : pair.slots) {
        ASSERT_NE(slot.frame, nullptr);
        slot.frame->format = AV_PIX_FMT_YUV420P;
        slot.frame->width = 64;
        slot.frame->height = 32;
        ASSERT_EQ(av_frame_get_buffer(slot.frame, 0), 0);
    }
    pair.slots[0].state = DecodedFramePair::kReady;
    pair.slots[1].state = DecodedFramePair::kInUse;
    pair.releasePictures();
    EXPECT_EQ(pair.slots[0].frame->buf[0], nullptr);
    EXPECT_EQ(pair.slots[0].state, DecodedFramePair::kFree);
    EXPECT_NE(pair.slots[1].frame->buf[0], nullptr);
    EXPECT_EQ(pair.slots[1].state, DecodedFramePair::kInUse);
    pair.slots[1].state = DecodedFramePair::kFree;
    pair.releasePictures();
    EXPECT_EQ(pair.slots[1].frame->buf[0], nullptr);
}

TEST(PixelFormatChooser, Table) {
    const AVPixelFormat hw = AV_PIX_FMT_VAAPI;
    const AVPixelFormat empty[] = {AV_PIX_FMT_NONE};
    const AVPixelFormat withHw[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, hw, AV_PIX_FMT_NONE};
    const AVPixelFormat withoutHw[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(ChoosePixelFormat(hw, empty), AV_PIX_FMT_NONE);
    EXPECT_EQ(ChoosePixelFormat(hw, withHw), hw);
    EXPECT_EQ(ChoosePixelFormat(hw, withoutHw), AV_PIX_FMT_NV12);
    EXPECT_EQ(ChoosePixelFormat(AV_PIX_FMT_DXVA2_VLD, withHw), AV_PIX_FMT_YUV420P);
}

}  // namespace
}  // namespace lumox
