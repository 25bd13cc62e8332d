#include "output/placeholder_frame_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "output/device_contract.h"

namespace lumox {
namespace {

// Frames are compared with the base in blocks of this many bytes; a run is
// one or more neighbouring blocks that differ.
constexpr std::size_t kBlockBytes = 64;

}  // namespace

PlaceholderFrameCache::PlaceholderFrameCache(std::size_t patchBudget) : patchBudget_(patchBudget) {}

PlaceholderFrameCache::~PlaceholderFrameCache() = default;

void PlaceholderFrameCache::clear() {
    key_ = Key{};
    base_.reset();
    baseSize_ = 0;
    shown_ = 0;
    std::vector<Entry>().swap(entries_);
    patchBytes_ = 0;
}

const std::uint8_t* PlaceholderFrameCache::frame(const Key& key, std::size_t index, std::size_t size) {
    if (!base_ || key != key_ || size != baseSize_ || index >= entries_.size() || !entries_[index].kept)
        return nullptr;
    if (index != shown_) {
        showBase();
        apply(entries_[index], entries_[index].bytes);
        shown_ = index;
    }
    return base_.get();
}

void PlaceholderFrameCache::apply(const Entry& entry, const std::vector<std::uint8_t>& from) {
    const std::uint8_t* next = from.data();
    for (const Run& run : entry.runs) {
        std::memcpy(base_.get() + run.offset, next, run.length);
        next += run.length;
    }
}

void PlaceholderFrameCache::showBase() {
    // The shown entry is always a kept one: the base's own has no runs.
    const Entry& entry = entries_[shown_];
    apply(entry, entry.undo);
    shown_ = baseIndex_;
}

bool PlaceholderFrameCache::store(const Key& key, std::size_t index, const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size == 0 || size > vdev::kSlotDataSize || index >= kMaxFrames) return false;
    if (key != key_ || !base_) clear();
    if (!base_) {
        if (!storeBase(index, bytes, size)) {
            clear();
            return false;
        }
        key_ = key;
        return true;
    }
    if (size != baseSize_) return false;
    if (index < entries_.size() && entries_[index].kept) return true;
    return storePatch(index, bytes, size);
}

bool PlaceholderFrameCache::storeBase(std::size_t index, const std::uint8_t* bytes, std::size_t size) {
    base_.reset(new (std::nothrow) std::uint8_t[size]);
    if (!base_) return false;
    try {
        entries_.resize(index + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(base_.get(), bytes, size);
    baseSize_ = size;
    entries_[index].kept = true;  // no runs: the base itself
    baseIndex_ = shown_ = index;
    return true;
}

bool PlaceholderFrameCache::storePatch(std::size_t index, const std::uint8_t* bytes, std::size_t size) {
    showBase();
    // First count what the runs take, so that nothing is allocated for a
    // frame over the budget.
    const auto differs = [&](std::size_t offset) {
        return std::memcmp(base_.get() + offset, bytes + offset, std::min(kBlockBytes, size - offset)) != 0;
    };
    std::size_t runCount = 0;
    std::size_t runBytes = 0;
    bool inRun = false;
    for (std::size_t offset = 0; offset < size; offset += kBlockBytes) {
        const bool changed = differs(offset);
        if (changed) {
            runCount += inRun ? 0 : 1;
            runBytes += std::min(kBlockBytes, size - offset);
        }
        inRun = changed;
    }
    // The frame's bytes and the base's under them.
    const std::size_t cost = 2 * runBytes + runCount * sizeof(Run);
    // Both terms are at most a few slots' sizes: the sum cannot wrap.
    if (patchBytes_ + cost > patchBudget_) return false;

    Entry entry;
    try {
        if (index >= entries_.size()) entries_.resize(index + 1);
        entry.runs.reserve(runCount);
        entry.bytes.reserve(runBytes);
        entry.undo.reserve(runBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Within the reserved capacity: nothing below allocates.
    for (std::size_t offset = 0; offset < size; offset += kBlockBytes) {
        if (!differs(offset)) continue;
        const std::size_t length = std::min(kBlockBytes, size - offset);
        if (!entry.runs.empty() && entry.runs.back().offset + entry.runs.back().length == offset)
            entry.runs.back().length += length;
        else
            entry.runs.push_back({offset, length});
        entry.bytes.insert(entry.bytes.end(), bytes + offset, bytes + offset + length);
        entry.undo.insert(entry.undo.end(), base_.get() + offset, base_.get() + offset + length);
    }
    entry.kept = true;
    entries_[index] = std::move(entry);
    patchBytes_ += cost;
    return true;
}

}  // namespace lumox
