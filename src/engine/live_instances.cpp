/*
 * Holds one atomic pointer per instance index, so lookups need no lock.
 */
#include "engine/live_instances.h"

namespace lumox {

EngineCore* LiveInstances::get(int index) const {
    if (index < 0 || index >= kMaxInstances) return nullptr;
    return slots_[index].load();
}

void LiveInstances::enter(int index, EngineCore* core) {
    if (index >= 0 && index < kMaxInstances) slots_[index].store(core);
}

void LiveInstances::leave(int index, EngineCore* core) {
    if (index < 0 || index >= kMaxInstances) return;
    EngineCore* expected = core;
    // Clears the slot only if it still holds this core; a plain store could wipe out another one
    // entered since.
    slots_[index].compare_exchange_strong(expected, nullptr);
}

}  // namespace lumox
