#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/phone_id.h"
#include "common/socket_address.h"
#include "connection/heard_phones.h"
#include "connection/phone_choice.h"
#include "connection/phone_kind.h"
#include "connection/phone_routes.h"
#include "connection/phone_state.h"
#include "connection/retry_backoff.h"
#include "platform/process_clock.h"

namespace lumox {

namespace test {
struct RegistryAccess;
}  // namespace test

// Everything known about one phone: its routes, connection state and scores.
struct PhoneEntry {
    std::int32_t kind = 0;
    PhoneId id;
    char name[256] = {};
    // The network addresses a connection goes to.
    SocketAddress ipv4Address;
    SocketAddress ipv6Address;
    std::uint32_t usbmuxNetworkHandle = 0;
    std::uint32_t usbmuxUsbHandle = 0;
    bool onUsb = false;
    SocketAddress adbAddress;
    PhoneState state = PhoneState::kIdle;
    std::int32_t networkScore = 0;
    std::int32_t usbScore = 0;

    // The first network address of each family a connection streamed from,
    // and an address reported for the phone since then that waits until a
    // connection to the known one fails.
    SocketAddress knownIpv4;
    SocketAddress knownIpv6;
    SocketAddress heldIpv4;
    SocketAddress heldIpv6;
    // The peer of the connection streaming now, empty while none does.
    SocketAddress streamingPeer;
    // The phone streamed at least once while the record existed.
    bool streamedBefore = false;
    // ProcessClock seconds of the first and the latest network report of the
    // phone (the first one remembered even across records); 0 for none.
    double firstHeard = 0.0;
    double lastHeard = 0.0;

    bool hasRoute() const {
        return !ipv4Address.empty() || !ipv6Address.empty() || !adbAddress.empty() || usbmuxNetworkHandle != 0 ||
               usbmuxUsbHandle != 0;
    }
    bool hasUsbRoute() const { return !adbAddress.empty() || usbmuxNetworkHandle != 0 || usbmuxUsbHandle != 0; }
    // Stores the first 255 characters; an empty name never overwrites a stored
    // one. True if the stored name changed.
    bool storeName(const char* text);
    PhoneRoutes routes() const {
        return {ipv4Address, ipv6Address, adbAddress, usbmuxNetworkHandle, usbmuxUsbHandle};
    }
};

// What a state change needs to know of the link it happened on.
struct LinkFacts {
    bool viaUsb = false;
    SocketAddress peer;
    // The link ended on a protocol error or a time-out (Link::endedInError).
    bool endedInError = false;
};

// The list of known phones in insertion order, with the phones' retry waits,
// under one lock that is never held while calling out and never handed out:
// the registry answers questions and makes the changes asked of it. The
// engine instance notifies (OnPhonesChanged) after its operations return. The
// export layer creates the process's one registry and hands it to every
// instance.
class PhoneRegistry {
public:
    // Records that may be dropped to make room for a new one: reached over the
    // network only, idle or failed, never streamed. Beyond this many, the one
    // least worth keeping goes (see addNetworkPhone).
    static constexpr std::size_t kMaxDroppableRecords = 256;
    // A phone reported at two moments at least this far apart was heard
    // repeatedly.
    static constexpr double kRepeatSeconds = 0.5;
    // A droppable record that no source reported for this long is removed
    // when its attempts failed, or when it was heard only once and there are
    // more than kCrowdedRecords droppable records (after a flood of ids).
    static constexpr double kSilentSeconds = 10.0;
    static constexpr std::size_t kCrowdedRecords = 32;
    // A network report this long after the phone's previous one (a phone
    // that came back) ends its retry wait.
    static constexpr double kFreshReportGapSeconds = 2.0;

    PhoneRegistry() = default;
    PhoneRegistry(const PhoneRegistry&) = delete;
    PhoneRegistry& operator=(const PhoneRegistry&) = delete;

    // Sink operations (each takes the lock itself). An add returns whether it
    // changed anything (a new record, a new route, name or kind, or records
    // that aged out or made room): a source that reports the same phone again
    // changes nothing, and leaves the scores alone. A new route also ends the
    // phone's retry wait.
    bool addNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                         std::uint16_t portNetworkOrder, double now = ProcessClock::now());
    bool addAdbPhone(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port);
    void removeAdbPhone(const PhoneId& id);
    bool addUsbmuxPhone(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb, const char* name);
    void removeUsbmuxPhone(std::uint32_t handle);

    // The phone's routes, if it has a record in state idle or failed.
    std::optional<PhoneRoutes> connectableRoutes(const PhoneId& id);
    // usbmuxd refused a connection to this handle: the USB score of every
    // record with it goes down a step.
    void usbmuxRefused(std::uint32_t handle);
    // A PhoneInfo on a connection: the records of the message's id and of the
    // link's id take its name and kind.
    void phoneInfoReceived(const PhoneId& messageId, const PhoneId& linkId, const char* name, std::int32_t kind);
    // Sets the state of the phone's record and updates its scores, routes and
    // retry wait (phone_state_rules.cpp); nothing without a record, otherwise
    // whether the state changed.
    std::optional<bool> applyState(const PhoneId& id, PhoneState state, const LinkFacts& link,
                                   double now = ProcessClock::now());

    // The records as the automatic choice sees them, in registry order.
    std::vector<ChoiceRecord> choiceRecords();
    // When the phone may be chosen again, 0 for now.
    double retryAt(const PhoneId& id);
    // Failed attempts since the phone last streamed.
    std::uint32_t failures(const PhoneId& id);

    // The first record of a selectable kind whose idText is exactly `idText`.
    std::optional<PhoneId> findSelectable(const char* idText);

    // Removes every record without a route, and the droppable records that
    // went silent as kSilentSeconds says; true if any was removed.
    bool prune(double now = ProcessClock::now());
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
    std::size_t size();

private:
    friend struct test::RegistryAccess;

    PhoneEntry* findLocked(const PhoneId& id) REQUIRES(mutex_);
    // The record with this id, appended with the kind if there is none.
    PhoneEntry& findOrAppendLocked(const PhoneId& id, std::int32_t kind, bool& created) REQUIRES(mutex_);
    // Whether the record may be dropped to make room or age out.
    static bool droppable(const PhoneEntry& entry);
    // Drops the droppable record least worth keeping (not `keep`) while
    // there are more than kMaxDroppableRecords; true if one went.
    bool makeRoomLocked(const PhoneEntry& keep) REQUIRES(mutex_);
    bool pruneLocked(double now) REQUIRES(mutex_);
    bool heardRepeatedly(const PhoneEntry& entry) const;
    // Whether a retry-wait entry belongs to a phone with a record, which the
    // back-off keeps over others when it must make room.
    RetryBackoff::Keep keepRecorded() REQUIRES(mutex_);

    Mutex mutex_;
    std::vector<std::unique_ptr<PhoneEntry>> entries_ GUARDED_BY(mutex_);
    RetryBackoff backoff_ GUARDED_BY(mutex_);
    HeardPhones heard_ GUARDED_BY(mutex_);
};

}  // namespace lumox
