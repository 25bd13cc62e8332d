#include "engine/instance_table.h"

#include <memory>

namespace lumox {

Engine* InstanceTable::get(std::uint32_t index) const { return index < kSlots ? slots_[index].load() : nullptr; }

bool InstanceTable::create(std::uint32_t index, std::int32_t count, PreviewFrame* preview) {
    // A host that initialises again over a live instance keeps it: replacing
    // it would leave the old one running with nobody to destroy it.
    if (index >= kSlots || slots_[index].load() != nullptr) return false;
    auto engine = std::make_unique<Engine>(std::int32_t(index), count, shares_, preview);
    Engine* empty = nullptr;
    if (!slots_[index].compare_exchange_strong(empty, engine.get())) return false;
    engine.release();
    return true;
}

void InstanceTable::destroy(std::uint32_t index) {
    Engine* engine = get(index);
    if (!engine) return;
    delete engine;
    slots_[index].store(nullptr);
}

std::int32_t InstanceTable::takeNextToOpen() {
    // Two host threads calling EOpen at once each take a slot of their own.
    std::int32_t n = opened_.load();
    do {
        if (n >= std::int32_t(kSlots) || slots_[n].load() == nullptr) return -1;
    } while (!opened_.compare_exchange_weak(n, n + 1));
    return n;
}

}  // namespace lumox
