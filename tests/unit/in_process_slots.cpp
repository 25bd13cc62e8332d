// The in-process frame slots on their own: who may use a slot when, which
// waiting frame goes first, and that a clear never writes a slot in use but
// waits for its release.
#include "output/in_process_slots.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumox {
namespace {

constexpr OutputFormat kYuy2{4, 2, 30.0f, PixelFormat::kYuy2};
constexpr OutputFormat kRgb{4, 2, 30.0f, PixelFormat::kRgb24};
constexpr std::uint8_t kYuy2Black[4] = {0x00, 0x80, 0x00, 0x80};

bool isYuy2Black(const vdev::SlotRef& slot) {
    for (std::size_t at = 0; at < 4 * 2 * 2; at += 4)
        if (std::memcmp(slot.data() + at, kYuy2Black, 4) != 0) return false;
    return true;
}

void scribble(const vdev::SlotRef& slot) { std::memset(slot.data(), 0x55, 64); }

class InProcessSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(slots.valid()); }
    InProcessSlots slots;
};

TEST_F(InProcessSlotsTest, TheWriterFillsSlotZeroFirstAndNeverASlotInUseOrWaiting) {
    const vdev::SlotRef first = slots.claimFree();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.data(), slots.slot(0).data());
    const vdev::SlotRef second = slots.claimFree();
    ASSERT_TRUE(second);
    EXPECT_EQ(second.data(), slots.slot(1).data());
    EXPECT_FALSE(slots.claimFree());  // both being filled

    EXPECT_TRUE(slots.publish(first, 100, 2.0f));
    EXPECT_TRUE(first.ready());
    EXPECT_EQ(first.byteCount(), 100u);
    EXPECT_FLOAT_EQ(first.stamp(), 2.0f);
    EXPECT_FALSE(slots.claimFree());                // slot 0 waits to be sent, slot 1 is filled
    EXPECT_FALSE(slots.publish(first, 100, 2.0f));  // published once only
    EXPECT_FALSE(slots.publish(vdev::SlotRef(), 1, 1.0f));
}

TEST_F(InProcessSlotsTest, TheSenderTakesTheSmallerStampAndSlotZeroOnATie) {
    struct Case {
        float stamp0;
        float stamp1;
        int first;
    };
    for (const Case c : {Case{1.0f, 2.0f, 0}, Case{2.0f, 1.0f, 1}, Case{3.0f, 3.0f, 0}}) {
        InProcessSlots fresh;
        const vdev::SlotRef a = fresh.claimFree();
        const vdev::SlotRef b = fresh.claimFree();
        ASSERT_TRUE(fresh.publish(a, 10, c.stamp0));
        ASSERT_TRUE(fresh.publish(b, 20, c.stamp1));
        const vdev::SlotRef sent = fresh.claimReady();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent.data(), fresh.slot(c.first).data()) << c.stamp0 << " " << c.stamp1;
        // The one being sent is not offered again; the other one is.
        const vdev::SlotRef next = fresh.claimReady();
        ASSERT_TRUE(next);
        EXPECT_EQ(next.data(), fresh.slot(1 - c.first).data());
        EXPECT_FALSE(fresh.claimReady());
        fresh.finishSend(sent);
        EXPECT_FALSE(sent.ready());
        EXPECT_EQ(fresh.claimFree().data(), sent.data());  // free again
    }
}

// A frame scaled for a format the output has left is given back unpublished:
// the slot is free again, and a clear that came meanwhile is done.
TEST_F(InProcessSlotsTest, AnAbandonedSlotIsFreeAgainAndCleared) {
    const vdev::SlotRef filling = slots.claimFree();
    scribble(filling);
    slots.clear(kYuy2);
    slots.abandon(filling);
    EXPECT_FALSE(filling.ready());
    EXPECT_TRUE(isYuy2Black(filling));
    EXPECT_EQ(slots.claimFree().data(), filling.data());
    slots.abandon(vdev::SlotRef());  // nothing claimed: nothing happens
}

TEST_F(InProcessSlotsTest, AFrameBeingFilledIsNotSent) {
    const vdev::SlotRef filling = slots.claimFree();
    filling.setReady(true);  // a stale flag does not make it the sender's
    EXPECT_FALSE(slots.claimReady());
}

// A clear writes free slots at once and slots in use on their release:
// nothing half-written is ever published, nothing being sent is overwritten.
TEST_F(InProcessSlotsTest, AClearWaitsForTheSlotsRelease) {
    const vdev::SlotRef filling = slots.claimFree();
    const vdev::SlotRef other = slots.claimFree();
    ASSERT_TRUE(slots.publish(other, 10, 1.0f));
    const vdev::SlotRef sending = slots.claimReady();
    ASSERT_EQ(sending.data(), other.data());
    scribble(filling);
    scribble(sending);

    slots.clear(kYuy2);
    EXPECT_FALSE(isYuy2Black(filling));  // in use: untouched
    EXPECT_FALSE(isYuy2Black(sending));

    EXPECT_FALSE(slots.publish(filling, 10, 2.0f));  // cleared instead of published
    EXPECT_FALSE(filling.ready());
    EXPECT_TRUE(isYuy2Black(filling));
    EXPECT_FALSE(isYuy2Black(sending));

    slots.finishSend(sending);
    EXPECT_TRUE(isYuy2Black(sending));
    EXPECT_FALSE(sending.ready());

    // Free slots are cleared at once, with zeros for formats other than YUY2.
    scribble(slots.slot(0));
    slots.clear(kRgb);
    EXPECT_EQ(slots.slot(0).data()[0], 0);
    EXPECT_EQ(slots.slot(0).data()[4 * 2 * 3 - 1], 0);
}

TEST_F(InProcessSlotsTest, TheScratchTakesBothSlotsOnlyWhenNeitherIsInUse) {
    const vdev::SlotRef filling = slots.claimFree();
    EXPECT_FALSE(slots.claimScratch());
    ASSERT_TRUE(slots.publish(filling, 10, 1.0f));
    // A frame still waiting is dropped for the placeholder.
    ASSERT_TRUE(slots.claimScratch());
    EXPECT_FALSE(filling.ready());
    EXPECT_FALSE(slots.claimFree());
    EXPECT_FALSE(slots.claimReady());
    scribble(slots.slot(0));
    slots.clear(kYuy2);
    EXPECT_FALSE(isYuy2Black(slots.slot(0)));
    slots.releaseScratch();
    EXPECT_TRUE(isYuy2Black(slots.slot(0)));
    EXPECT_TRUE(isYuy2Black(slots.slot(1)));
    EXPECT_TRUE(slots.claimFree());
}

}  // namespace
}  // namespace lumox
