#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/phone_id.h"
#include "common/phone_id_hash.h"
#include "connection/phone_routes.h"

namespace lumox {

// How soon a phone may be chosen again after failed attempts: 1 s after the
// first failure, doubling with each further one up to 30 s. A phone that
// streamed, that is reported with a route its failed attempts did not have,
// or that is heard on the network again after a silence (it came back), may
// be tried at once again. Which connections are failed attempts the registry
// decides. Kept per PhoneId, apart from the registry's records, because a
// failure can take a record's last route and discovery then brings the same
// phone back as a new record.
//
// Not locked itself: the registry owns it and guards it with its lock.
class RetryBackoff {
public:
    static constexpr double kFirstDelaySeconds = 1.0;
    static constexpr double kMaxDelaySeconds = 30.0;
    // Phones remembered at most. To make room, a phone the caller does not
    // keep (it has no record) is forgotten first, the one whose wait ended
    // longest ago; only when every phone is kept does a kept one go. The
    // registry keeps far fewer records than this, so a flood of ids cannot
    // push out the wait of a phone that is still there.
    static constexpr std::size_t kMaxPhones = 1024;
    // A connection that streamed at least this long was a success.
    static constexpr double kSteadySeconds = 5.0;

    // Which phones to keep when room must be made; none when empty.
    using Keep = std::function<bool(const PhoneId&)>;

    // A failed attempt at time `now` (ProcessClock seconds) while the phone
    // had the routes `tried`; `lastReport` is when the network last reported
    // it (0 for never).
    void recordFailure(const PhoneId& id, const PhoneRoutes& tried, double now, double lastReport = 0.0,
                       const Keep& keep = {});
    // The phone started streaming at `now`.
    void recordStreaming(const PhoneId& id, double now, const Keep& keep = {});
    // Whether the phone has been streaming for kSteadySeconds at `now`.
    bool streamedSteadily(const PhoneId& id, double now) const;
    // The phone's connection was a success: its failures are forgotten.
    void recordSuccess(const PhoneId& id);
    // The phone's routes as discovery now reports them; a route beyond those
    // of all its failed attempts ends the wait (and starts the doubling
    // again). True if it did.
    bool routesReported(const PhoneId& id, const PhoneRoutes& routes);
    // The network reported the phone at `now`; a report more than `gap`
    // seconds after the one before ends the wait. True if it did.
    bool networkReported(const PhoneId& id, double now, double gap);

    // When the phone may be tried again; 0 when it may be tried now.
    double retryAt(const PhoneId& id) const;
    // Failed attempts since the last success or change of routes.
    std::uint32_t failures(const PhoneId& id) const;
    void clear() { phones_.clear(); }
    std::size_t size() const { return phones_.size(); }

private:
    // Route sets of failed attempts remembered per phone; a phone seen at
    // several addresses (one per interface or source) keeps each of them.
    static constexpr std::size_t kMaxTriedRouteSets = 8;

    struct Phone {
        std::uint32_t failures = 0;
        double retryAt = 0.0;
        std::vector<PhoneRoutes> tried;  // newest last
        std::optional<double> streamingSince;
        double lastReport = 0.0;
    };
    const Phone* find(const PhoneId& id) const;
    Phone* find(const PhoneId& id);
    // The phone's entry, made (and room made for it) if there is none.
    Phone& findOrAdd(const PhoneId& id, const Keep& keep);
    std::unordered_map<PhoneId, Phone, PhoneIdHash> phones_;
};

}  // namespace lumox
