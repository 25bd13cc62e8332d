/*
 * Keeps pending commands in a small array and merges a new one into a waiting one of its kind. One
 * mutex covers each operation, and take returns empty instead of waiting.
 */
#include "engine/command_queue.h"

#include <algorithm>

namespace lumox {

// Two kinds and two slots mean the loop finds either a match or a free slot. A merged command
// keeps its place: refresh 2.0, select, refresh 0.5 leaves refresh 0.5 in front.
void CommandQueue::push(const Command& command) {
    if (command.kind != Command::Kind::kSelectPhone && command.kind != Command::Kind::kRefresh) return;
    MutexLock lock(mutex_);
    for (std::optional<Command>& entry : entries_) {
        if (!entry) {
            entry = command;
            return;
        }
        if (entry->kind != command.kind) continue;
        if (command.kind == Command::Kind::kSelectPhone)
            entry->phone = command.phone;
        else
            entry->delay = std::min(entry->delay, command.delay);
        return;
    }
}

std::optional<Command> CommandQueue::take() {
    MutexLock lock(mutex_);
    std::optional<Command> front = entries_[0];
    // Closes the gap, as push takes the first empty slot for the end.
    for (std::size_t i = 0; i + 1 < kCapacity; ++i) entries_[i] = entries_[i + 1];
    entries_[kCapacity - 1].reset();
    return front;
}

bool CommandQueue::hasSelect() const {
    MutexLock lock(mutex_);
    return std::any_of(std::begin(entries_), std::end(entries_),
                       [](const std::optional<Command>& e) { return e && e->kind == Command::Kind::kSelectPhone; });
}

std::size_t CommandQueue::size() const {
    MutexLock lock(mutex_);
    return std::size_t(std::count_if(std::begin(entries_), std::end(entries_),
                                     [](const std::optional<Command>& e) { return e.has_value(); }));
}

}  // namespace lumox
