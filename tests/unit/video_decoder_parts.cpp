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
#include "decoded_frame_pair_probe.h"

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
    SlotState state0, state1;
    float stamp0, stamp1;
    int chosen;
};

constexpr SlotState kFree = SlotState::kFree;
constexpr SlotState kTaken = SlotState::kTaken;  // the frame writer holds it
constexpr SlotState kReady = SlotState::kReady;

const AcquireCase kAcquireCases[] = {
    {"both free", kFree, kFree, 0, 0, 0},
    {"slot 0 ready", kReady, kFree, 1, 0, 1},
    {"slot 1 in use", kFree, kTaken, 0, 1, 0},
    {"both ready, slot 0 older", kReady, kReady, 1.0f, 2.0f, 0},
    {"both ready, slot 1 older", kReady, kReady, 2.0f, 1.0f, 1},
    {"both ready, same stamp", kReady, kReady, 3.0f, 3.0f, 1},
    {"in use and ready, slot 0 older", kTaken, kReady, 1.0f, 2.0f, 0},
};

using Probe = DecodedFramePairProbe;

// Free slots first, slot 0 before slot 1; with both taken, after the wait, the
// older stamp (slot 1 on a tie). The chosen slot is marked as being decoded into.
TEST(DecodedFramePair, AcquireForDecodeChoosesBySlotStates) {
    for (const AcquireCase& c : kAcquireCases) {
        SCOPED_TRACE(c.name);
        DecodedFramePair pair;
        ASSERT_TRUE(Probe::frame(pair, 0) && Probe::frame(pair, 1));
        Probe::set(pair, 0, c.state0, c.stamp0);
        Probe::set(pair, 1, c.state1, c.stamp1);
        const auto chosen = std::size_t(c.chosen);
        EXPECT_EQ(pair.AcquireForDecode(), Probe::frame(pair, chosen));
        EXPECT_EQ(Probe::state(pair, chosen), SlotState::kDecoding);
        const SlotState other = c.chosen == 0 ? c.state1 : c.state0;
        EXPECT_EQ(Probe::state(pair, 1 - chosen), other);
    }
}

// A slot freed by the frame writer during the wait is taken, even when it
// holds the newer stamp.
TEST(DecodedFramePair, AcquireForDecodeTakesASlotFreedWhileWaiting) {
    DecodedFramePair pair;
    Probe::set(pair, 0, kReady, 1.0f);
    Probe::set(pair, 1, kReady, 2.0f);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Probe::set(pair, 1, kFree, 2.0f);
    });
    AVFrame* chosen = pair.AcquireForDecode();
    writer.join();
    EXPECT_EQ(chosen, Probe::frame(pair, 1));
    EXPECT_EQ(Probe::state(pair, 0), kReady);
}

TEST(DecodedFramePair, MarkReadyReleaseAndReset) {
    DecodedFramePair pair;
    AVFrame* frame = pair.AcquireForDecode();
    pair.markReady(frame, 4.5f);
    EXPECT_EQ(Probe::state(pair, 0), kReady);
    EXPECT_EQ(Probe::stamp(pair, 0), 4.5f);
    pair.release(frame);
    EXPECT_EQ(Probe::state(pair, 0), kFree);
    pair.markReady(Probe::frame(pair, 1), 2.0f);
    pair.release(nullptr);  // a slot without a frame is never matched
    EXPECT_EQ(Probe::state(pair, 1), kReady);
    pair.reset();
    for (std::size_t which = 0; which < DecodedFramePair::kSlots; ++which) {
        EXPECT_EQ(Probe::state(pair, which), kFree);
        EXPECT_EQ(Probe::stamp(pair, which), 0.0f);
    }
}

// At the end of a stream the pictures the pair holds go, so the decoder's
// pools can be freed; the one the writer is taking stays.
TEST(DecodedFramePair, ReleasePicturesKeepsOnlyTheSlotInUse) {
    DecodedFramePair pair;
    for (std::size_t which = 0; which < DecodedFramePair::kSlots; ++which) {
        AVFrame* frame = Probe::frame(pair, which);
        ASSERT_NE(frame, nullptr);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 64;
        frame->height = 32;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    }
    Probe::set(pair, 0, kReady, 0.0f);
    Probe::set(pair, 1, kTaken, 0.0f);
    pair.releasePictures();
    EXPECT_EQ(Probe::frame(pair, 0)->buf[0], nullptr);
    EXPECT_EQ(Probe::state(pair, 0), kFree);
    EXPECT_NE(Probe::frame(pair, 1)->buf[0], nullptr);
    EXPECT_EQ(Probe::state(pair, 1), kTaken);
    Probe::set(pair, 1, kFree, 0.0f);
    pair.releasePictures();
    EXPECT_EQ(Probe::frame(pair, 1)->buf[0], nullptr);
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
