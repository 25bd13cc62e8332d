#pragma once

#include <optional>

#include "common/mutex.h"
#include "engine/command.h"

namespace lumox {

// An instance's queue of commands, bounded whether or not its control thread
// runs: it holds at most one select-phone command (a newer one replaces it, so
// the newest selection is the one carried out) and at most one refresh (a new
// one coalesces with it and keeps the shorter delay). Commands come out in the
// order their kinds first went in. Any thread may push; the control thread takes.
class CommandQueue {
public:
    static constexpr std::size_t kCapacity = 2;

    void push(const Command& command);
    std::optional<Command> take();
    bool hasSelect() const;
    std::size_t size() const;

private:
    mutable Mutex mutex_;
    std::optional<Command> entries_[kCapacity] GUARDED_BY(mutex_);  // front first, no gaps
};

}  // namespace lumox
