#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/phone_id.h"
#include "common/socket_address.h"
#include "connection/phone_kind.h"
#include "connection/phone_routes.h"
#include "connection/phone_state.h"
#include "connection/retry_backoff.h"

namespace lumox {

// Everything known about one phone: its routes, connection state and scores.
struct PhoneEntry {
    std::int32_t kind = 0;
    PhoneId id;
    char name[256] = {};
    SocketAddress ipv4Address;
    SocketAddress ipv6Address;
    std::uint32_t usbmuxNetworkHandle = 0;
    std::uint32_t usbmuxUsbHandle = 0;
    bool onUsb = false;
    SocketAddress adbAddress;
    PhoneState state = PhoneState::kIdle;
    std::int32_t networkScore = 0;
    std::int32_t usbScore = 0;

    bool hasRoute() const {
        return !ipv4Address.empty() || !ipv6Address.empty() || !adbAddress.empty() || usbmuxNetworkHandle != 0 ||
               usbmuxUsbHandle != 0;
    }
    // Stores the first 255 characters; an empty name never overwrites a stored
    // one. True if the stored name changed.
    bool storeName(const char* text);
    PhoneRoutes routes() const {
        return {ipv4Address, ipv6Address, adbAddress, usbmuxNetworkHandle, usbmuxUsbHandle};
    }
};

// The list of known phones in insertion order, under one lock that is never
// held while calling out. The operations here do the registry work only; the
// engine instance notifies (OnPhonesChanged) after they return. The export
// layer creates the process's one registry and hands it to every instance.
class PhoneRegistry {
public:
    PhoneRegistry() = default;
    PhoneRegistry(const PhoneRegistry&) = delete;
    PhoneRegistry& operator=(const PhoneRegistry&) = delete;

    // The registry lock. Callers that walk the records hold it for the walk and
    // keep no record pointer after releasing it.
    std::mutex& mutex() { return mutex_; }
    // Records, valid only while the lock is held.
    std::vector<std::unique_ptr<PhoneEntry>>& entries() { return entries_; }
    // The first record with this id, or null; the lock must be held.
    PhoneEntry* findLocked(const PhoneId& id);

    // Sink operations (each takes the lock itself). An add returns whether it
    // changed anything (a new record, a new route, name or kind): a source
    // that reports the same phone again changes nothing, and leaves the
    // scores alone. A new route also ends the phone's retry wait.
    bool addNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                         std::uint16_t portNetworkOrder);
    bool addAdbPhone(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port);
    void removeAdbPhone(const PhoneId& id);
    bool addUsbmuxPhone(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb, const char* name);
    void removeUsbmuxPhone(std::uint32_t handle);

    // The phones' failed attempts and retry waits; the lock must be held.
    RetryBackoff& backoffLocked() { return backoff_; }
    // When the phone may be chosen again, 0 for now (takes the lock).
    double retryAt(const PhoneId& id);

    // The first record of a selectable kind whose idText is exactly `idText`.
    std::optional<PhoneId> findSelectable(const char* idText);

    // Removes every record without a route; true if any was removed.
    bool prune();
    // The record's state, kIdle without a record.
    PhoneState phoneState(const PhoneId& id);
    // The record's name, "Phone" without a record.
    std::string phoneName(const PhoneId& id);
    // Sets the state of the record with this id, if any; true if one matched.
    // The phone's retry wait stays: releasing an instance's last link resets
    // that link's phone, which may be one that just failed.
    bool resetState(const PhoneId& id, PhoneState state);
    // Destroys every record and forgets every failed attempt.
    void clear();
    // A copy of the records, taken under the lock.
    std::vector<PhoneEntry> snapshot();

private:
    // The record with this id, appended with the kind if there is none; the
    // lock must be held.
    PhoneEntry& findOrAppendLocked(const PhoneId& id, std::int32_t kind, bool& created);

    std::mutex mutex_;
    std::vector<std::unique_ptr<PhoneEntry>> entries_;
    RetryBackoff backoff_;
};

}  // namespace lumox
