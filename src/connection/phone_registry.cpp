#include "connection/phone_registry.h"

#include "connection/route_score.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace lumox {
namespace {

// A reported network address for a record: the address a connection goes to,
// unless another address of the family has streamed for the phone and has not
// failed since, in which case the new one is held until it does.
bool storeNetworkAddress(SocketAddress& field, const SocketAddress& known, SocketAddress& held,
                         const SocketAddress& given) {
    if (known.empty() || !(field == known)) {
        if (given == known && !field.empty() && !(field == given)) held = field;
        if (field == given) return false;
        field = given;
        return true;
    }
    if (given == known || held == given) return false;
    held = given;
    return true;
}

}  // namespace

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

bool PhoneRegistry::droppable(const PhoneEntry& entry) {
    return !entry.hasUsbRoute() && !entry.onUsb && !entry.streamedBefore &&
           (entry.state == PhoneState::kIdle || entry.state == PhoneState::kFailed);
}

bool PhoneRegistry::heardRepeatedly(const PhoneEntry& entry) const {
    return entry.hasUsbRoute() || entry.onUsb || entry.streamedBefore ||
           entry.lastHeard - entry.firstHeard >= kRepeatSeconds;
}

RetryBackoff::Keep PhoneRegistry::keepRecorded() {
    // Called by the back-off within the registry's calls, with the lock held.
    return [this](const PhoneId& id) REQUIRES(mutex_) { return findLocked(id) != nullptr; };
}

bool PhoneRegistry::makeRoomLocked(const PhoneEntry& keep) {
    const auto count =
        std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return droppable(*entry); });
    if (std::size_t(count) <= kMaxDroppableRecords) return false;
    // Least worth keeping: heard once before heard repeatedly, failed before
    // untried, then the one heard longest ago.
    auto worth = [&](const PhoneEntry& entry) REQUIRES(mutex_) {
        return std::make_tuple(heardRepeatedly(entry), backoff_.failures(entry.id) == 0, entry.lastHeard);
    };
    auto least = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->get() == &keep || !droppable(**it)) continue;
        if (least == entries_.end() || worth(**it) < worth(**least)) least = it;
    }
    if (least == entries_.end()) return false;
    entries_.erase(least);
    return true;
}

bool PhoneRegistry::addNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                                    std::uint16_t portNetworkOrder, double now) {
    MutexLock lock(mutex_);
    SocketAddress given = SocketAddress::fromNative(address, SocketAddress::kIpv4Length);
    const bool ipv4 = given.isIpv4();
    if (!ipv4) given = SocketAddress::fromNative(address, SocketAddress::kIpv6Length);
    given.setPortNetworkOrder(portNetworkOrder);

    bool changed = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, changed);
    entry.firstHeard = heard_.heard(id, now);
    entry.lastHeard = now;
    if (ipv4)
        changed = storeNetworkAddress(entry.ipv4Address, entry.knownIpv4, entry.heldIpv4, given) || changed;
    else
        changed = storeNetworkAddress(entry.ipv6Address, entry.knownIpv6, entry.heldIpv6, given) || changed;
    changed = entry.storeName(name) || changed;
    if (entry.kind != kind) {
        entry.kind = kind;
        changed = true;
    }
    backoff_.networkReported(id, now, kFreshReportGapSeconds);
    backoff_.routesReported(id, entry.routes());
    changed = makeRoomLocked(entry) || changed;
    changed = pruneLocked(now) || changed;
    return changed;
}

bool PhoneRegistry::addAdbPhone(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) {
    MutexLock lock(mutex_);
    const SocketAddress local = SocketAddress::ipv4(127, 0, 0, 1, port);
    bool changed = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, changed);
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
    MutexLock lock(mutex_);
    for (auto& entry : entries_) {
        if (entry->id != id) continue;
        entry->onUsb = false;
        entry->adbAddress = SocketAddress{};
    }
}

bool PhoneRegistry::addUsbmuxPhone(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                                   const char* name) {
    MutexLock lock(mutex_);
    bool created = false;
    PhoneEntry& entry = findOrAppendLocked(id, kind, created);
    std::uint32_t& field = viaUsb ? entry.usbmuxUsbHandle : entry.usbmuxNetworkHandle;
    const bool newRoute = field != handle;
    const bool plugged = viaUsb && !entry.onUsb;
    field = handle;
    if (viaUsb) entry.onUsb = true;
    // Only a record that existed before gets the usbmuxd score.
    if (newRoute && !created) entry.usbScore = 5;
    const bool renamed = entry.storeName(name);
    backoff_.routesReported(id, entry.routes());
    return created || newRoute || plugged || renamed;
}

void PhoneRegistry::removeUsbmuxPhone(std::uint32_t handle) {
    // 0 is "no handle" in a record, never a device: removing it changes nothing.
    if (handle == 0) return;
    MutexLock lock(mutex_);
    for (auto& entry : entries_) {
        const bool had = entry->usbmuxUsbHandle == handle || entry->usbmuxNetworkHandle == handle;
        if (entry->usbmuxUsbHandle == handle) entry->usbmuxUsbHandle = 0;
        if (entry->usbmuxNetworkHandle == handle) entry->usbmuxNetworkHandle = 0;
        // No USB route left (no usbmuxd USB handle, no adb forward): not on USB.
        if (had && entry->usbmuxUsbHandle == 0 && entry->adbAddress.empty()) entry->onUsb = false;
    }
}

std::optional<PhoneRoutes> PhoneRegistry::connectableRoutes(const PhoneId& id) {
    MutexLock lock(mutex_);
    const PhoneEntry* entry = findLocked(id);
    if (entry == nullptr || entry->state >= PhoneState::kConnecting) return std::nullopt;
    return entry->routes();
}

void PhoneRegistry::usbmuxRefused(std::uint32_t handle) {
    MutexLock lock(mutex_);
    for (auto& entry : entries_)
        if (entry->usbmuxNetworkHandle == handle || entry->usbmuxUsbHandle == handle)
            entry->usbScore = scoreLowered(entry->usbScore);
}

void PhoneRegistry::phoneInfoReceived(const PhoneId& messageId, const PhoneId& linkId, const char* name,
                                      std::int32_t kind) {
    MutexLock lock(mutex_);
    for (auto& entry : entries_) {
        if (entry->id != messageId && entry->id != linkId) continue;
        std::snprintf(entry->name, sizeof entry->name, "%s", name);
        entry->kind = kind;
    }
}

std::vector<ChoiceRecord> PhoneRegistry::choiceRecords() {
    MutexLock lock(mutex_);
    std::vector<ChoiceRecord> records;
    records.reserve(entries_.size());
    for (const auto& entry : entries_) {
        ChoiceRecord record;
        record.id = entry->id;
        record.kind = entry->kind;
        record.state = entry->state;
        record.score = entry->hasUsbRoute() ? entry->usbScore : entry->networkScore;
        record.failures = backoff_.failures(entry->id);
        record.retryAt = backoff_.retryAt(entry->id);
        record.heardRepeatedly = heardRepeatedly(*entry);
        records.push_back(record);
    }
    return records;
}

double PhoneRegistry::retryAt(const PhoneId& id) {
    MutexLock lock(mutex_);
    return backoff_.retryAt(id);
}

std::uint32_t PhoneRegistry::failures(const PhoneId& id) {
    MutexLock lock(mutex_);
    return backoff_.failures(id);
}

std::optional<PhoneId> PhoneRegistry::findSelectable(const char* idText) {
    MutexLock lock(mutex_);
    for (const auto& entry : entries_)
        if (isSelectableKind(entry->kind) && entry->id.idText() == idText) return entry->id;
    return std::nullopt;
}

bool PhoneRegistry::pruneLocked(double now) {
    const auto before = entries_.size();
    const bool crowded = std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
                             return droppable(*entry);
                         })) > kCrowdedRecords;
    std::erase_if(entries_, [&](const auto& entry) REQUIRES(mutex_) {
        if (!entry->hasRoute()) return true;
        const bool silent = entry->lastHeard != 0.0 && now - entry->lastHeard > kSilentSeconds;
        return silent && droppable(*entry) &&
               (backoff_.failures(entry->id) != 0 || (crowded && !heardRepeatedly(*entry)));
    });
    return entries_.size() != before;
}

bool PhoneRegistry::prune(double now) {
    MutexLock lock(mutex_);
    return pruneLocked(now);
}

PhoneState PhoneRegistry::phoneState(const PhoneId& id) {
    MutexLock lock(mutex_);
    const PhoneEntry* entry = findLocked(id);
    return entry ? entry->state : PhoneState::kIdle;
}

std::string PhoneRegistry::phoneName(const PhoneId& id) {
    MutexLock lock(mutex_);
    const PhoneEntry* entry = findLocked(id);
    return entry ? std::string(entry->name) : std::string("Phone");
}

bool PhoneRegistry::resetState(const PhoneId& id, PhoneState state) {
    MutexLock lock(mutex_);
    PhoneEntry* entry = findLocked(id);
    if (entry == nullptr) return false;
    entry->state = state;
    if (state != PhoneState::kStreaming) entry->streamingPeer = SocketAddress{};
    return true;
}

void PhoneRegistry::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
    backoff_.clear();
    heard_.clear();
}

std::vector<PhoneEntry> PhoneRegistry::snapshot() {
    MutexLock lock(mutex_);
    std::vector<PhoneEntry> copy;
    copy.reserve(entries_.size());
    for (const auto& entry : entries_) copy.push_back(*entry);
    return copy;
}

std::size_t PhoneRegistry::size() {
    MutexLock lock(mutex_);
    return entries_.size();
}

}  // namespace lumox
