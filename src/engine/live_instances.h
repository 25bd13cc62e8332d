#pragma once

#include <array>
#include <atomic>

#include "common/engine_limits.h"
#include "common/mutex.h"

namespace lumox {

class EngineCore;

// The engine cores that exist, slot i holding instance i, so that one instance
// can tell the others about phone changes, take a phone from another and leave
// a phone to a lower one. A core enters its slot when it is constructed and
// leaves it when its destruction begins. Created by the export layer (one per
// process) and handed to every core, it outlives them all.
class LiveInstances {
public:
    LiveInstances() = default;
    LiveInstances(const LiveInstances&) = delete;
    LiveInstances& operator=(const LiveInstances&) = delete;

    // The core in slot index, or null for an empty slot or an index out of range.
    EngineCore* get(int index) const;
    void enter(int index, EngineCore* core);
    // Empties the slot if it still holds `core`.
    void leave(int index, EngineCore* core);

    // Held by an instance from the registry's answer for its automatic choice
    // until the chosen phone is its own, so two instances choosing a phone at
    // the same moment never take the same one. The registry lock is taken
    // inside it (while the answer is copied), never the other way round.
    Mutex& choiceMutex() RETURN_CAPABILITY(choiceMutex_) { return choiceMutex_; }

private:
    std::array<std::atomic<EngineCore*>, kMaxInstances> slots_{};
    Mutex choiceMutex_;
};

}  // namespace lumox
