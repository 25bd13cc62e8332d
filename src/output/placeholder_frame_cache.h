#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "output/gif_decoder.h"
#include "output/output_format.h"

namespace lumox {

// The placeholder's finished frames, kept so that a camera left open with no
// phone hands each animation frame over again instead of drawing and
// converting it ten times a second. A frame depends only on its animation
// frame, the text and the output format and size (the key), so it is the same
// bytes every time.
//
// The first frame kept for a key is held whole (the base); every other one as
// the runs of bytes where it differs from the base, with the base's bytes
// under them (the animation is a small box on a still picture). A frame asked
// for is put together in the base's own buffer: the runs of the frame shown
// before are undone, those of the new one written. Bounds: one base of at
// most a slot's data size, at most kMaxFrames frames (the GIF decoder's frame
// limit) and patchBudget bytes of runs and their bookkeeping together. A
// frame past a bound, or whose memory cannot be had, is not kept and the
// caller converts it each time. Nothing here throws. Used by one thread at a
// time.
class PlaceholderFrameCache {
public:
    struct Key {
        std::int32_t width = 0;
        std::int32_t height = 0;  // signed: the row order is part of the picture
        PixelFormat format = PixelFormat::kRgb24;
        std::string_view text;  // kept as a view: a string that outlives the cache
        bool operator==(const Key&) const = default;
    };

    static constexpr std::size_t kMaxFrames = GifDecodeLimits{}.maxFrames;
    // Enough for every frame of the loading animation at any size (its box
    // is never scaled, so a frame differs from the base in a few tens of KiB).
    static constexpr std::size_t kDefaultPatchBudget = 8 * 1024 * 1024;

    explicit PlaceholderFrameCache(std::size_t patchBudget = kDefaultPatchBudget);
    ~PlaceholderFrameCache();
    PlaceholderFrameCache(const PlaceholderFrameCache&) = delete;
    PlaceholderFrameCache& operator=(const PlaceholderFrameCache&) = delete;

    // Forgets every frame and lets go of their memory.
    void clear();

    // Frame `index` of `key`, `size` bytes exactly as kept; null when that
    // frame is not kept. The bytes stay as they are until the next call of
    // frame, store or clear.
    const std::uint8_t* frame(const Key& key, std::size_t index, std::size_t size);

    // Keeps `size` bytes as frame `index` of `key`; a key other than the one
    // kept so far forgets the earlier frames first. False when not kept.
    bool store(const Key& key, std::size_t index, const std::uint8_t* bytes, std::size_t size);

private:
    // `length` bytes at `offset` of the frame, found in the entry's bytes
    // (and the base's in its undo bytes) after those of the runs before it.
    struct Run {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Entry {
        bool kept = false;
        std::vector<Run> runs;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> undo;
    };

    bool storeBase(std::size_t index, const std::uint8_t* bytes, std::size_t size);
    bool storePatch(std::size_t index, const std::uint8_t* bytes, std::size_t size);
    // Writes an entry's runs, or the base's bytes under them, into the buffer.
    void apply(const Entry& entry, const std::vector<std::uint8_t>& from);
    // The buffer as the base again.
    void showBase();

    const std::size_t patchBudget_;
    Key key_;
    std::unique_ptr<std::uint8_t[]> base_;  // the base, or the frame `shown_` put together over it
    std::size_t baseSize_ = 0;
    std::size_t baseIndex_ = 0;   // the entry of the base itself
    std::size_t shown_ = 0;       // the entry whose runs the buffer holds (the base's: none)
    std::vector<Entry> entries_;  // by animation frame index
    std::size_t patchBytes_ = 0;  // what the runs take, counted against the budget
};

}  // namespace lumox
