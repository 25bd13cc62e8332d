#pragma once

#include <cstdint>
#include <mutex>

#include "common/phone_id.h"
#include "connection/phone_state.h"

namespace lumox {

class EngineEvents;
class Link;
class PhoneRegistry;

// The phone-state step of one instance: setting a link's phone's state with
// the scores, routes and retry wait it implies, and reporting it. Owns the
// state-report lock.
class PhoneStates {
public:
    PhoneStates(PhoneRegistry& registry, EngineEvents& events) : registry_(registry), events_(events) {}
    PhoneStates(const PhoneStates&) = delete;
    PhoneStates& operator=(const PhoneStates&) = delete;

    // Held while a state is set and reported to the host, so that the host
    // hears the instance's states in the order they were set, whichever
    // thread sets them.
    std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock<std::recursive_mutex>(reportMutex_); }

    PhoneState get(const PhoneId& id);
    // Sets the state of the link's phone and updates its scores, routes and
    // retry wait, then prunes, tells the instances (a change other than
    // "connecting") and reports the state last, all under the state-report
    // lock. False, with nothing changed or reported, without a record.
    bool set(Link& link, PhoneState state);
    // A link ended in this state: set as `set` does, and reported to the host
    // even without a record.
    void reportLinkEnd(Link& link, PhoneState state);
    // Removes every record without a route and tells the instances if any went.
    void prune();

private:
    PhoneRegistry& registry_;
    EngineEvents& events_;
    // See hold. Taken before the registry's mutex, never after; recursive
    // because a host callback may reach the instance again.
    std::recursive_mutex reportMutex_;
};

}  // namespace lumox
