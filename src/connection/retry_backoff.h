#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/phone_id.h"
#include "connection/phone_routes.h"

namespace lumox {

// How soon a phone may be chosen again after failed attempts: 1 s after the
// first failure, doubling with each further one up to 30 s. A phone that
// streamed steadily (5 s), or that is reported with a route its failed
// attempts did not have, may be tried at once again; a connection that
// streamed only briefly before it ended counts as a failed attempt, so a
// phone that breaks each connection soon after its first pictures backs off
// too. Kept per PhoneId, apart from the
// registry's records, because a failure can take a record's last route and
// discovery then brings the same phone back as a new record.
//
// Not locked itself: the registry owns it and guards it with its lock.
class RetryBackoff {
public:
    static constexpr double kFirstDelaySeconds = 1.0;
    static constexpr double kMaxDelaySeconds = 30.0;
    // Phones remembered at most; the one whose wait ends first is forgotten
    // to make room.
    static constexpr std::size_t kMaxPhones = 64;
    // A connection that streamed at least this long was a success.
    static constexpr double kSteadySeconds = 5.0;

    // A failed attempt at time `now` (ProcessClock seconds) while the phone
    // had the routes `tried`.
    void recordFailure(const PhoneId& id, const PhoneRoutes& tried, double now);
    // The phone started streaming at `now`.
    void recordStreaming(const PhoneId& id, double now);
    // Whether the phone has been streaming for kSteadySeconds at `now`.
    bool streamedSteadily(const PhoneId& id, double now) const;
    // The phone's connection was a success: its failures are forgotten.
    void recordSuccess(const PhoneId& id);
    // The phone's routes as discovery now reports them; a route beyond those
    // of all its failed attempts ends the wait (and starts the doubling
    // again). True if it did.
    bool routesReported(const PhoneId& id, const PhoneRoutes& routes);

    // When the phone may be tried again; 0 when it may be tried now.
    double retryAt(const PhoneId& id) const;
    // Failed attempts since the last success or change of routes.
    std::uint32_t failures(const PhoneId& id) const;
    void clear() { phones_.clear(); }

private:
    // Route sets of failed attempts remembered per phone; a phone seen at
    // several addresses (one per interface or source) keeps each of them.
    static constexpr std::size_t kMaxTriedRouteSets = 8;

    struct Phone {
        PhoneId id;
        std::uint32_t failures = 0;
        double retryAt = 0.0;
        std::vector<PhoneRoutes> tried;  // newest last
        std::optional<double> streamingSince;
    };
    const Phone* find(const PhoneId& id) const;
    Phone* find(const PhoneId& id);
    // The phone's entry, made (and room made for it) if there is none.
    Phone& findOrAdd(const PhoneId& id);
    void forget(const PhoneId& id);

    std::vector<Phone> phones_;
};

}  // namespace lumox
