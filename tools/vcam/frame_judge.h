#pragma once

// Judges the frames the engine hands over: their byte count against the
// layout this driver asked for, and (while frames are held in the section)
// which slot each new frame went into.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumox::vcam {

// A frame layout: width, signed height (negative: bottom-up rows), format code.
struct Geometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0;
    bool operator==(const Geometry&) const = default;
};

std::string describe(const Geometry& geometry);

class FrameJudge {
public:
    // Frames of `geometry` are due from now on. The layouts due before pass
    // too until the first frame of the new one arrives: a frame scaled before
    // the engine followed the change may still be on its way.
    void expect(const Geometry& geometry);
    const Geometry& newest() const { return due_.back(); }

    // The layout a frame of `size` bytes has; false (and `matched` untouched)
    // when none of the layouts due has that size.
    bool judge(std::uint64_t size, Geometry& matched);
    std::string dueSizes() const;

private:
    std::vector<Geometry> due_{Geometry{}};
};

// The two section slots as the driver last saw them while holding its frames.
// The engine fills a free slot before it replaces a waiting one; a new frame
// into a waiting slot while the other is free breaks the slot turns. One such
// frame may follow a clear of both slots that happened between two looks (the
// clear sets no event), so only a second one in a row is a breach.
class HeldSlots {
public:
    struct Seen {
        bool ready = false;
        float stamp = 0.0f;
    };
    // Compares the slots now with the last look. `fresh` tells which slot
    // holds a frame not seen before; the result is the slot that was
    // overwritten out of turn, or -1.
    int look(const std::array<Seen, 2>& now, std::array<bool, 2>& fresh);
    void forget() {
        known_ = false;
        outOfTurnInARow_ = 0;
    }

private:
    std::array<Seen, 2> last_{};
    bool known_ = false;
    int outOfTurnInARow_ = 0;
};

}  // namespace lumox::vcam
