// Memory that a stream used is given back to the system when it ends: the
// system's zero-filled blocks, the decoder's packet ring and the in-process
// slots (the placeholder's scratch in section mode). Residency is read from
// the kernel (mincore, /proc/self/statm), so these run on Linux only.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/packet_ring.h"
#include "output/in_process_slots.h"
#include "platform/zeroed_pages.h"

namespace lumox {
namespace {

std::size_t pageSize() { return std::size_t(sysconf(_SC_PAGESIZE)); }

// Resident pages of [data, data + size).
std::size_t residentPages(const std::uint8_t* data, std::size_t size) {
    const std::size_t pages = (size + pageSize() - 1) / pageSize();
    std::vector<unsigned char> flags(pages);
    if (mincore(const_cast<std::uint8_t*>(data), size, flags.data()) != 0) return pages + 1;
    std::size_t resident = 0;
    for (unsigned char flag : flags) resident += flag & 1;
    return resident;
}

// The process's resident set, in bytes.
std::size_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long total = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &total, &resident);
    std::fclose(file);
    return read == 2 ? std::size_t(resident) * pageSize() : 0;
}

TEST(PagesGivenBack, ZeroedPagesDiscardLeavesNothingResidentAndReadsZeros) {
    constexpr std::size_t kSize = 4u << 20;
    platform::ZeroedPages pages(kSize);
    ASSERT_NE(pages.data(), nullptr);
    std::memset(pages.data(), 0x5a, kSize);
    EXPECT_EQ(residentPages(pages.data(), kSize), kSize / pageSize());

    ASSERT_TRUE(pages.discard());
    EXPECT_EQ(residentPages(pages.data(), kSize), 0u);
    EXPECT_EQ(pages.data()[0], 0);
    EXPECT_EQ(pages.data()[kSize - 1], 0);
    // Usable again; only the pages touched come back (a page read maps the
    // system's zero page, which counts as resident too).
    pages.data()[kSize / 2] = 1;
    EXPECT_EQ(residentPages(pages.data(), kSize), 3u);
}

TEST(PagesGivenBack, PacketRingReleaseEmptiesItAndGivesItsBlockBack) {
    // The decoder's size: what a stream of 7 MB leaves resident.
    constexpr std::uint32_t kCapacity = 7'000'000;
    constexpr std::uint32_t kChunk = 100'000;
    const std::vector<std::uint8_t> chunk(kChunk, 0x33);
    std::vector<std::uint8_t> out(kChunk);

    const std::size_t before = residentBytes();
    PacketRing ring(kCapacity);
    ASSERT_TRUE(ring.valid());
    // Through the whole block once, as a stream does, leaving some held and
    // the offsets past the start.
    for (std::uint32_t passed = 0; passed < kCapacity; passed += kChunk) {
        ASSERT_TRUE(ring.push(chunk.data(), kChunk));
        ASSERT_EQ(ring.pop(out.data(), kChunk), kChunk);
    }
    ASSERT_TRUE(ring.push(chunk.data(), kChunk));
    const std::size_t streamed = residentBytes();
    ASSERT_GT(streamed, before + kCapacity - kCapacity / 10);

    ring.release();
    EXPECT_EQ(ring.used(), 0u);
    EXPECT_EQ(ring.readOffset(), 0u);
    EXPECT_EQ(ring.writeOffset(), 0u);
    EXPECT_LT(residentBytes(), streamed - (kCapacity - kCapacity / 10));

    // Still a ring: what goes in comes out.
    const std::vector<std::uint8_t> packet{1, 2, 3, 4, 5};
    ASSERT_TRUE(ring.push(packet.data(), std::uint32_t(packet.size())));
    ASSERT_EQ(ring.pop(out.data(), kChunk), packet.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), packet);
}

TEST(PagesGivenBack, ScratchSlotsAreGivenBackOnlyWhenNeitherIsInUse) {
    InProcessSlots slots;
    ASSERT_TRUE(slots.valid());
    ASSERT_TRUE(slots.claimScratch());
    // What the placeholder draws at 720p in both.
    constexpr std::size_t kDrawn = 1280 * 720 * 2;
    for (int which = 0; which < 2; ++which) std::memset(slots.slot(which).data() + 4096, 0x10, kDrawn);
    slots.releaseScratch();
    const std::size_t drawn = residentPages(slots.slot(0).data(), 2 * vdev::kSlotSize);
    ASSERT_GE(drawn, 2 * kDrawn / pageSize());

    // A slot being filled (device-call mode) keeps both.
    const vdev::SlotRef filling = slots.claimFree();
    ASSERT_TRUE(filling);
    EXPECT_FALSE(slots.discardScratch());
    EXPECT_EQ(residentPages(slots.slot(0).data(), 2 * vdev::kSlotSize), drawn);
    slots.publish(filling, 16, 1.0f);
    // A frame waiting in a slot is dropped with the pages.
    ASSERT_TRUE(filling.ready());

    ASSERT_TRUE(slots.discardScratch());
    EXPECT_EQ(residentPages(slots.slot(0).data(), 2 * vdev::kSlotSize), 0u);
    EXPECT_FALSE(slots.slot(0).ready());
    EXPECT_FALSE(slots.claimReady());
    // The slots work on.
    ASSERT_TRUE(slots.claimScratch());
    slots.releaseScratch();
}

}  // namespace
}  // namespace lumox
