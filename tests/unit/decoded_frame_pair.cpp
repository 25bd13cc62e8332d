// The decoded-frame pair's turns between the decoder and the frame writer:
// takes, give-backs and clears, step by step.
#include "media/decoded_frame_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "decoded_frame_pair_probe.h"

namespace lumox {
namespace {

using Probe = DecodedFramePairProbe;

enum class Op {
    kAcquire,          // the decoder picks a slot; `slot` is the one expected
    kMarkReady,        // the decoder's picture in `slot` is ready with `stamp`
    kTake,             // the writer takes into handle `handle`; `slot` expected, -1 none
    kGiveBack,         // the writer gives handle `handle` back
    kReset,            // the decoder clears both slots
    kReleasePictures,  // the end of a stream lets the unused pictures go
};

struct Step {
    Op op;
    int slot = 0;
    int handle = 0;
    float stamp = 0.0f;
    SlotState after0 = SlotState::kFree;
    SlotState after1 = SlotState::kFree;
};

struct PairCase {
    const char* name;
    std::vector<Step> steps;
};

constexpr SlotState F = SlotState::kFree;
constexpr SlotState D = SlotState::kDecoding;
constexpr SlotState R = SlotState::kReady;
constexpr SlotState T = SlotState::kTaken;

const PairCase kPairCases[] = {
    {"decoder and writer take turns",
     {{Op::kAcquire, 0, 0, 0, D, F},
      {Op::kMarkReady, 0, 0, 1.0f, R, F},
      {Op::kTake, 0, 0, 0, T, F},
      {Op::kAcquire, 1, 0, 0, T, D},
      {Op::kMarkReady, 1, 0, 2.0f, T, R},
      {Op::kGiveBack, 0, 0, 0, F, R},
      {Op::kTake, 1, 1, 0, F, T},
      {Op::kAcquire, 0, 0, 0, D, T},
      {Op::kGiveBack, 0, 1, 0, D, F}}},
    {"a second take while one is held gets the other ready slot, then none",
     {{Op::kMarkReady, 0, 0, 2.0f, R, F},
      {Op::kMarkReady, 1, 0, 1.0f, R, R},
      {Op::kTake, 1, 0, 0, R, T},  // the older stamp first
      {Op::kTake, 0, 1, 0, T, T},
      {Op::kGiveBack, 0, 1, 0, F, T},
      {Op::kTake, -1, 1, 0, F, T},
      {Op::kGiveBack, 0, 0, 0, F, F}}},
    {"equal stamps: slot 1 is taken first",
     {{Op::kMarkReady, 0, 0, 3.0f, R, F}, {Op::kMarkReady, 1, 0, 3.0f, R, R}, {Op::kTake, 1, 0, 0, R, T}}},
    {"nothing ready: nothing taken",
     {{Op::kTake, -1, 0, 0, F, F},
      {Op::kAcquire, 0, 0, 0, D, F},
      {Op::kTake, -1, 0, 0, D, F},
      {Op::kGiveBack, 0, 0, 0, D, F}}},
    {"a give-back twice, or of a slot refilled since, leaves it as it is",
     {{Op::kMarkReady, 0, 0, 1.0f, R, F},
      {Op::kTake, 0, 0, 0, T, F},
      {Op::kGiveBack, 0, 0, 0, F, F},
      {Op::kMarkReady, 0, 0, 2.0f, R, F},
      {Op::kGiveBack, 0, 0, 0, R, F},
      {Op::kTake, 0, 0, 0, T, F}}},
    {"a clear while held: the late give-back keeps the new picture",
     {{Op::kMarkReady, 0, 0, 1.0f, R, F},
      {Op::kTake, 0, 0, 0, T, F},
      {Op::kReset, 0, 0, 0, F, F},
      {Op::kAcquire, 0, 0, 0, D, F},
      {Op::kMarkReady, 0, 0, 5.0f, R, F},
      {Op::kTake, 0, 1, 0, T, F},
      {Op::kGiveBack, 0, 0, 0, T, F},  // the first take's
      {Op::kGiveBack, 0, 1, 0, F, F}}},
    {"pictures let go at the end of a stream: a held and a decoding slot stay",
     {{Op::kMarkReady, 0, 0, 1.0f, R, F},
      {Op::kTake, 0, 0, 0, T, F},
      {Op::kAcquire, 1, 0, 0, T, D},
      {Op::kReleasePictures, 0, 0, 0, T, D},
      {Op::kMarkReady, 1, 0, 2.0f, T, R},
      {Op::kReleasePictures, 0, 0, 0, T, F},
      {Op::kGiveBack, 0, 0, 0, F, F}}},
    {"with no slot free the decoder takes back the held one with the older stamp",
     {{Op::kMarkReady, 0, 0, 1.0f, R, F},
      {Op::kMarkReady, 1, 0, 2.0f, R, R},
      {Op::kTake, 0, 0, 0, T, R},
      {Op::kAcquire, 0, 0, 0, D, R},
      {Op::kGiveBack, 0, 0, 0, D, R}}},
};

TEST(DecodedFramePair, TurnsTable) {
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.name);
        DecodedFramePair pair;
        ASSERT_TRUE(Probe::frame(pair, 0) && Probe::frame(pair, 1));
        std::array<ReadyFrame, 2> handles;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            ReadyFrame& handle = handles[std::size_t(step.handle)];
            switch (step.op) {
            case Op::kAcquire: EXPECT_EQ(pair.AcquireForDecode(), Probe::frame(pair, std::size_t(step.slot))); break;
            case Op::kMarkReady: pair.markReady(Probe::frame(pair, std::size_t(step.slot)), step.stamp); break;
            case Op::kTake:
                handle = pair.takeReady();
                if (step.slot < 0) {
                    EXPECT_FALSE(handle);
                } else {
                    ASSERT_TRUE(handle);
                    EXPECT_EQ(handle.frame(), Probe::frame(pair, std::size_t(step.slot)));
                    EXPECT_EQ(handle.stamp(), Probe::stamp(pair, std::size_t(step.slot)));
                }
                break;
            case Op::kGiveBack:
                handle.giveBack();
                EXPECT_FALSE(handle);
                break;
            case Op::kReset: pair.reset(); break;
            case Op::kReleasePictures: pair.releasePictures(); break;
            }
            EXPECT_EQ(Probe::state(pair, 0), step.after0);
            EXPECT_EQ(Probe::state(pair, 1), step.after1);
        }
    }
}

// A handle moved on gives its slot back once, from where it went; the one
// moved from holds nothing.
TEST(DecodedFramePair, MovedHandleGivesBackOnce) {
    DecodedFramePair pair;
    pair.markReady(Probe::frame(pair, 0), 1.0f);
    ReadyFrame first = pair.takeReady();
    ASSERT_TRUE(first);
    {
        ReadyFrame moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(first.frame(), nullptr);
        EXPECT_EQ(Probe::state(pair, 0), T);
    }
    EXPECT_EQ(Probe::state(pair, 0), F);
    pair.markReady(Probe::frame(pair, 0), 2.0f);
    first.giveBack();  // holds nothing: the new picture stays ready
    EXPECT_EQ(Probe::state(pair, 0), R);
    // Assigning over a held handle gives the old slot back.
    pair.markReady(Probe::frame(pair, 1), 3.0f);
    ReadyFrame held = pair.takeReady();
    ASSERT_EQ(held.frame(), Probe::frame(pair, 0));
    held = pair.takeReady();
    EXPECT_EQ(held.frame(), Probe::frame(pair, 1));
    EXPECT_EQ(Probe::state(pair, 0), F);
    EXPECT_EQ(Probe::state(pair, 1), T);
}

// On two threads: while the writer holds slot 0, the decoder gets slot 1 at
// once (no wait for the held one) and the writer's give-back leaves the new
// picture ready.
TEST(DecodedFramePair, DecoderFillsTheOtherSlotWhileTheWriterHoldsOne) {
    DecodedFramePair pair;
    pair.markReady(pair.AcquireForDecode(), 1.0f);
    std::promise<void> held, decoded;
    std::thread writer([&] {
        ReadyFrame picture = pair.takeReady();
        EXPECT_EQ(picture.stamp(), 1.0f);
        held.set_value();
        decoded.get_future().wait();
    });
    held.get_future().wait();
    AVFrame* target = pair.AcquireForDecode();
    EXPECT_EQ(target, Probe::frame(pair, 1));
    pair.markReady(target, 2.0f);
    decoded.set_value();
    writer.join();
    EXPECT_EQ(Probe::state(pair, 0), F);
    EXPECT_EQ(Probe::state(pair, 1), R);
    const ReadyFrame next = pair.takeReady();
    EXPECT_EQ(next.stamp(), 2.0f);
}

}  // namespace
}  // namespace lumox
