#pragma once

#include <cstddef>
#include <vector>

#include "common/mutex.h"
#include "common/phone_id.h"

namespace lumox {

class Link;

// How far an instance goes along with a phone's passcode challenges: one
// answer per connection (a phone that asks again on the same connection is
// misbehaving), and only a few questions to the host a minute for each phone,
// however often a phone reconnects and asks.
class PasscodeGuard {
public:
    // A full allowance; one question comes back every kRefillSeconds.
    static constexpr double kQueriesPerPhone = 3.0;
    static constexpr double kRefillSeconds = 20.0;
    // Phones whose allowance is kept; the one asked about longest ago goes first.
    static constexpr std::size_t kTrackedPhones = 32;

    // A connection on `link` has begun: it has not been challenged yet.
    void connectionStarted(const Link& link);
    // True for the first challenge of the link's connection, false afterwards.
    bool firstChallenge(const Link& link);
    // Whether the host may be asked for the phone's hash at `now` (seconds);
    // asking uses up one question of the phone's allowance.
    bool mayAskHost(const PhoneId& id, double now);
    // A passcode was entered for the phone: the host has news, so its
    // allowance is full again.
    void passcodeEntered(const PhoneId& id);

private:
    struct Allowance {
        PhoneId id;
        double questions = kQueriesPerPhone;
        double updated = 0.0;
    };

    Mutex mutex_;
    // The link whose connection has had its challenge; an instance has one
    // connection at a time, and messages of a link it retires are dropped.
    const Link* challenged_ GUARDED_BY(mutex_) = nullptr;
    std::vector<Allowance> allowances_ GUARDED_BY(mutex_);  // at most kTrackedPhones
};

}  // namespace lumox
