/*
 * Merges what the discovery sources report into one record per phone id. Each public operation
 * takes the registry lock. An add then finds or appends the record, compares the reported route,
 * name and kind with what is stored, writes the differences and hands the record's full route set
 * to the back-off, which may end a retry wait. A removal only blanks route fields: the record
 * keeps its name, state and scores until prune() drops the records left without a route.
 */
#include "connection/phone_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumox {

bool PhoneEntry::storeName(const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    char stored[sizeof name];
    // The text is cut to 255 bytes before it is compared, so a 300-byte name reported twice counts
    // as a change only the first time.
    std::snprintf(stored, sizeof stored, "%s", text);
    if (std::strcmp(stored, name) == 0) return false;
    std::memcpy(name, stored, sizeof name);
    return true;
}

PhoneEntry* PhoneRegistry::findLocked(const PhoneId& id) {
    for (auto& entry : entries_)
        if (entry->id == id) return entry.get();
    return nullptr;
}

PhoneEntry& PhoneRegistry::findOrAppendLocked(const PhoneId& id, std::int32_t kind, bool& created) {
    created = false;
    if (PhoneEntry* entry = findLocked(id)) return *entry;
    auto entry = std::make_unique<PhoneEntry>();
    entry->id = id;
    entry->kind = kind;
    entries_.push_back(std::move(entry));
    created = true;
    // The local pointer is empty after the move, hence back(). Records live on the heap, so the
    // reference survives growth of the vector, though not removal of the record.
    return *entries_.back();
}

bool PhoneRegistry::addNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                                    std::uint16_t portNetworkOrder) {
    std::lock_guard lock(mutex_);
    // The address is read at the shorter IPv4 length first, so that a sockaddr_in is not read past
    // its end; the longer read happens only for another family.
    SocketAddress given = SocketAddress::fromNative(address, SocketAddress::kIpv4Length);
    const bool ipv4 = given.isIpv4();
    if (!ipv4) given = SocketAddress::fromNative(address, SocketAddress::kIpv6Length);
    given.setPortNetworkOrder(portNetworkOrder);

    bool changed = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, changed);
    // A record holds one address per family: a new IPv4 address replaces the old one and leaves
    // the IPv6 address as it was.
    SocketAddress& field = ipv4 ? entry.ipv4Address : entry.ipv6Address;
    if (!(field == given)) {
        field = given;
        changed = true;
    }
    // storeName() stands on the left of || so that it runs even when something has changed
    // already.
    changed = entry.storeName(name) || changed;
    if (entry.kind != kind) {
        entry.kind = kind;
        changed = true;
    }
    backoff_.routesReported(id, entry.routes());
    return changed;
}

bool PhoneRegistry::addAdbPhone(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    const SocketAddress local = SocketAddress::ipv4(127, 0, 0, 1, port);
    bool changed = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, changed);
    // Reporting the same port again while the phone is on USB skips this block, so the score is
    // set to 1 only for a new port or a fresh plug-in.
    if (!(entry.adbAddress == local) || !entry.onUsb) {
        entry.adbAddress = local;
        entry.onUsb = true;
        entry.usbScore = 1;
        changed = true;
    }
    changed = entry.storeName(name) || changed;
    backoff_.routesReported(id, entry.routes());
    return changed;
}

void PhoneRegistry::removeAdbPhone(const PhoneId& id) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry->id != id) continue;
        entry->onUsb = false;
        entry->adbAddress = SocketAddress{};
    }
}

bool PhoneRegistry::addUsbmuxPhone(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                                   const char* name) {
    std::lock_guard lock(mutex_);
    bool created = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, created);
    std::uint32_t& field = viaUsb ? entry.usbmuxUsbHandle : entry.usbmuxNetworkHandle;
    // Both comparisons must come before the two writes below, which would make them false.
    const bool newRoute = field != handle;
    const bool plugged = viaUsb && !entry.onUsb;
    field = handle;
    if (viaUsb) entry.onUsb = true;
    // Only a record that existed before gets the usbmuxd score.
    if (newRoute && !created) entry.usbScore = 5;
    const bool renamed = entry.storeName(name);
    backoff_.routesReported(id, entry.routes());
    // `plugged` covers a known handle on a phone marked as off USB: with handle 7 stored,
    // removeAdbPhone() clears onUsb, and the next USB report of 7 returns true without touching
    // the score.
    return created || newRoute || plugged || renamed;
}

void PhoneRegistry::removeUsbmuxPhone(std::uint32_t handle) {
    // 0 is "no handle" in a record, never a device: removing it changes nothing.
    if (handle == 0) return;
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry->usbmuxUsbHandle == handle) {
            entry->usbmuxUsbHandle = 0;
            entry->onUsb = false;
        }
        // Tested separately from the USB handle, and without leaving the loop, so that every field
        // holding this handle is cleared. Losing the network handle does not affect onUsb.
        if (entry->usbmuxNetworkHandle == handle) entry->usbmuxNetworkHandle = 0;
    }
}

double PhoneRegistry::retryAt(const PhoneId& id) {
    std::lock_guard lock(mutex_);
    return backoff_.retryAt(id);
}

std::optional<PhoneId> PhoneRegistry::findSelectable(const char* idText) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (isSelectableKind(entry->kind) && entry->id.idText() == idText) return entry->id;
    return std::nullopt;
}

bool PhoneRegistry::prune() {
    std::lock_guard lock(mutex_);
    const auto before = entries_.size();
    // This destroys the records, so pointers from findLocked() to them dangle afterwards. The
    // back-off entries stay.
    std::erase_if(entries_, [](const auto& entry) { return !entry->hasRoute(); });
    return entries_.size() != before;
}

PhoneState PhoneRegistry::phoneState(const PhoneId& id) {
    std::lock_guard lock(mutex_);
    const PhoneEntry* entry = findLocked(id);
    return entry ? entry->state : PhoneState::kIdle;
}

std::string PhoneRegistry::phoneName(const PhoneId& id) {
    std::lock_guard lock(mutex_);
    const PhoneEntry* entry = findLocked(id);
    // A record that has not been given a name yields an empty string; the fallback is for unknown
    // ids only.
    return entry ? std::string(entry->name) : std::string("Phone");
}

bool PhoneRegistry::resetState(const PhoneId& id, PhoneState state) {
    std::lock_guard lock(mutex_);
    PhoneEntry* entry = findLocked(id);
    if (entry == nullptr) return false;
    entry->state = state;
    return true;
}

void PhoneRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    // Cleared under the same lock as the records, so no caller sees an empty list with old waits.
    backoff_.clear();
}

std::vector<PhoneEntry> PhoneRegistry::snapshot() {
    std::lock_guard lock(mutex_);
    std::vector<PhoneEntry> copy;
    copy.reserve(entries_.size());
    // Copies the records themselves, not the pointers, so the result can be read without the lock
    // and does not follow later changes.
    for (const auto& entry : entries_) copy.push_back(*entry);
    return copy;
}

}  // namespace lumox
