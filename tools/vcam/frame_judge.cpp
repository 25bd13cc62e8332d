/*
 * Tracks which frame layouts may still arrive and recognises a frame by its byte count alone, and
 * works out from two looks at the section slots which of them took a new frame. The list of due
 * layouts is never empty and runs from oldest to newest. A match with the newest layout drops the
 * older ones, while a match with an older one leaves the list as it is.
 */
#include "frame_judge.h"

#include <cstdio>
#include <cstring>

#include "frame_rules.h"

namespace lumox::vcam {

std::string describe(const Geometry& geometry) {
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d/%d", geometry.width, geometry.height, geometry.format);
    return text;
}

void FrameJudge::expect(const Geometry& geometry) {
    if (due_.back() == geometry) return;
    // The list starts with one all-zero placeholder, which is replaced because no frame can have
    // that layout.
    if (due_.size() == 1 && due_.back() == Geometry{}) {
        due_.back() = geometry;  // the first layout
        return;
    }
    due_.push_back(geometry);
    // A bound on what a burst of changes can leave due.
    constexpr std::size_t kMaxDue = 8;
    if (due_.size() > kMaxDue) due_.erase(due_.begin());
}

bool FrameJudge::judge(std::uint64_t size, Geometry& matched) {
    // Newest first, so when two due layouts have equal sizes, such as 640x360 and 360x640, the
    // newer one wins.
    for (std::size_t i = due_.size(); i-- > 0;) {
        const std::uint64_t wanted = frameSize(due_[i].format, due_[i].width, due_[i].height);
        if (wanted == 0 || wanted != size) continue;
        matched = due_[i];
        if (i + 1 == due_.size()) due_.erase(due_.begin(), due_.end() - 1);
        return true;
    }
    return false;
}

std::string FrameJudge::dueSizes() const {
    std::string text;
    for (const Geometry& geometry : due_) {
        if (!text.empty()) text += ",";
        text +=
            describe(geometry) + ":" + std::to_string(frameSize(geometry.format, geometry.width, geometry.height));
    }
    return text;
}

int HeldSlots::look(const std::array<Seen, 2>& now, std::array<bool, 2>& fresh) {
    auto changed = [](const Seen& before, const Seen& after) {
        // Stamps are compared bit by bit, so even a NaN stamp equals itself and is not reported as
        // new at each look.
        return after.ready && (!before.ready || std::memcmp(&before.stamp, &after.stamp, sizeof after.stamp) != 0);
    };
    int outOfTurn = -1;
    bool inTurn = false;
    for (int slot = 0; slot < 2; ++slot) {
        const Seen& before = known_ ? last_[std::size_t(slot)] : Seen{};
        fresh[std::size_t(slot)] = changed(before, now[std::size_t(slot)]);
        const int other = 1 - slot;
        if (!fresh[std::size_t(slot)]) continue;
        if (known_ && before.ready && !last_[std::size_t(other)].ready && !now[std::size_t(other)].ready)
            outOfTurn = slot;
        else
            inTurn = true;
    }
    last_ = now;
    known_ = true;
    if (inTurn || outOfTurn < 0) {
        if (inTurn) outOfTurnInARow_ = 0;
        return -1;
    }
    return ++outOfTurnInARow_ >= 2 ? outOfTurn : -1;
}

}  // namespace lumox::vcam
