/*
 * Compares an entry with the last one stored under its (index, position) key and replaces it when
 * they differ.
 */
#include "phone_list_lines.h"

bool PhoneListLines::changed(std::int32_t index, std::int32_t position, const std::string& idText,
                             const std::string& label, std::int32_t isCurrent) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(index, position);
    auto entry = std::make_tuple(idText, label, isCurrent);
    const auto found = last_.find(key);
    if (found == last_.end()) {
        if (last_.size() < kMaxRemembered) last_.emplace(key, std::move(entry));
        return true;
    }
    // isCurrent is part of the comparison, so a phone becoming current counts as a change.
    if (found->second == entry) return false;
    found->second = std::move(entry);
    return true;
}
