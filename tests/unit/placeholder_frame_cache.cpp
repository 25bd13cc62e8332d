// The placeholder's frame cache on its own: frames come back byte for byte
// whichever frame was shown before, over a base and the runs that differ from
// it, and the bounds and the key decide what is kept.
#include "output/placeholder_frame_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = PlaceholderFrameCache::Key;

const Key kKey{333, -201, PixelFormat::kYuy2, "Looking for the phone"};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + seed);
    return bytes;
}

// The bytes of a kept frame; empty when it is not kept.
Bytes kept(PlaceholderFrameCache& cache, const Key& key, std::size_t index, std::size_t size) {
    const std::uint8_t* bytes = cache.frame(key, index, size);
    return bytes ? Bytes(bytes, bytes + size) : Bytes{};
}

TEST(PlaceholderFrameCache, FramesComeBackExactlyOverTheBase) {
    // 1000 bytes: the last block is short, so runs that end the frame are
    // shorter than a block.
    constexpr std::size_t kSize = 1000;
    const Bytes base = pattern(kSize, 1);
    struct Change {
        const char* name;
        std::vector<std::size_t> at;  // bytes that differ from the base
    };
    const std::vector<Change> changes = {
        {"same as the base", {}},
        {"first byte", {0}},
        {"last byte", {kSize - 1}},
        {"two neighbouring blocks", {63, 64}},
        {"blocks apart", {5, 300, 301, 700}},
        {"everything",
         [] {
             std::vector<std::size_t> all;
             for (std::size_t i = 0; i < kSize; ++i) all.push_back(i);
             return all;
         }()},
    };
    std::vector<Bytes> frames;
    for (const Change& change : changes) {
        Bytes frame = base;
        for (std::size_t at : change.at) frame[at] = std::uint8_t(~frame[at]);
        frames.push_back(std::move(frame));
    }
    PlaceholderFrameCache cache;
    ASSERT_TRUE(cache.store(kKey, 0, base.data(), kSize));
    // Half the frames kept, one of them shown, then the rest kept: each is
    // told from the base, not from the frame shown last.
    const std::size_t half = changes.size() / 2;
    for (std::size_t k = 0; k < half; ++k)
        ASSERT_TRUE(cache.store(kKey, k + 1, frames[k].data(), kSize)) << changes[k].name;
    EXPECT_EQ(kept(cache, kKey, half, kSize), frames[half - 1]);
    for (std::size_t k = half; k < changes.size(); ++k)
        ASSERT_TRUE(cache.store(kKey, k + 1, frames[k].data(), kSize)) << changes[k].name;
    // Read back in both orders and twice: each frame is put together over
    // the one shown before it.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(kept(cache, kKey, 0, kSize), base);
        for (std::size_t k = changes.size(); k-- > 0;)
            EXPECT_EQ(kept(cache, kKey, k + 1, kSize), frames[k]) << changes[k].name;
        for (std::size_t k = 0; k < changes.size(); ++k)
            EXPECT_EQ(kept(cache, kKey, k + 1, kSize), frames[k]) << changes[k].name;
        EXPECT_EQ(kept(cache, kKey, 0, kSize), base);
    }
}

TEST(PlaceholderFrameCache, OnlyTheKeyAndSizeKeptAreServed) {
    constexpr std::size_t kSize = 256;
    const Bytes frame = pattern(kSize, 3);
    PlaceholderFrameCache cache;
    ASSERT_TRUE(cache.store(kKey, 2, frame.data(), kSize));
    EXPECT_EQ(kept(cache, kKey, 2, kSize), frame);

    struct Miss {
        const char* name;
        Key key;
        std::size_t index, size;
    };
    const std::vector<Miss> misses = {
        {"another index", kKey, 1, kSize},
        {"an index past the entries", kKey, 50, kSize},
        {"another size", kKey, 2, kSize - 1},
        {"the other row order", {333, 201, PixelFormat::kYuy2, kKey.text}, 2, kSize},
        {"another width", {334, -201, PixelFormat::kYuy2, kKey.text}, 2, kSize},
        {"another format", {333, -201, PixelFormat::kI420, kKey.text}, 2, kSize},
        {"another text", {333, -201, PixelFormat::kYuy2, "Looking for the phone!"}, 2, kSize},
    };
    for (const Miss& miss : misses) EXPECT_TRUE(kept(cache, miss.key, miss.index, miss.size).empty()) << miss.name;

    // A frame of another size for the same key is not kept beside the base.
    const Bytes longer = pattern(kSize + 64, 4);
    EXPECT_FALSE(cache.store(kKey, 3, longer.data(), longer.size()));
    EXPECT_EQ(kept(cache, kKey, 2, kSize), frame);

    // A new key forgets the old frames; so does clear.
    const Key other{640, 360, PixelFormat::kArgb32, kKey.text};
    const Bytes second = pattern(kSize, 9);
    ASSERT_TRUE(cache.store(other, 2, second.data(), kSize));
    EXPECT_TRUE(kept(cache, kKey, 2, kSize).empty());
    EXPECT_EQ(kept(cache, other, 2, kSize), second);
    cache.clear();
    EXPECT_TRUE(kept(cache, other, 2, kSize).empty());
}

TEST(PlaceholderFrameCache, FramesPastTheBoundsAreNotKept) {
    constexpr std::size_t kSize = 640;  // ten blocks
    const Bytes base = pattern(kSize, 5);
    auto changedBlocks = [&](std::size_t blocks) {
        Bytes frame = base;
        for (std::size_t b = 0; b < blocks; ++b) frame[b * 64 * 2 % kSize + b / 5] ^= 0xFF;
        return frame;
    };
    // Room for one run of one block (its bytes, the base's under them and
    // the run) and a little more, not for two blocks apart.
    PlaceholderFrameCache cache(2 * 64 + 2 * sizeof(std::size_t) + 8);
    ASSERT_TRUE(cache.store(kKey, 0, base.data(), kSize));
    const Bytes two = changedBlocks(2);
    EXPECT_FALSE(cache.store(kKey, 1, two.data(), kSize));
    EXPECT_TRUE(kept(cache, kKey, 1, kSize).empty());
    const Bytes one = changedBlocks(1);
    ASSERT_TRUE(cache.store(kKey, 2, one.data(), kSize));
    EXPECT_EQ(kept(cache, kKey, 2, kSize), one);
    // The budget is now spent: even the smallest change is refused, a frame
    // the same as the base is not.
    Bytes last = base;
    last[kSize - 1] ^= 1;
    EXPECT_FALSE(cache.store(kKey, 3, last.data(), kSize));
    EXPECT_TRUE(cache.store(kKey, 4, base.data(), kSize));
    EXPECT_EQ(kept(cache, kKey, 4, kSize), base);

    // No more frames than the decoder ever gives; no frame larger than a slot
    // or empty.
    PlaceholderFrameCache unbounded;
    EXPECT_FALSE(unbounded.store(kKey, PlaceholderFrameCache::kMaxFrames, base.data(), kSize));
    EXPECT_TRUE(unbounded.store(kKey, PlaceholderFrameCache::kMaxFrames - 1, base.data(), kSize));
    EXPECT_FALSE(unbounded.store(kKey, 0, base.data(), 0));
    EXPECT_FALSE(unbounded.store(kKey, 0, nullptr, kSize));
}

}  // namespace
}  // namespace lumox
