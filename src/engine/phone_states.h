#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/mutex.h"
#include "common/phone_id.h"
#include "connection/phone_state.h"

namespace lumox {

class EngineEvents;
class Link;
class PhoneRegistry;

// The phone-state step of one instance: setting a link's phone's state with
// the scores, routes and retry wait it implies, and reporting it. Owns the
// state-report lock and the queue of reports on their way to the host.
//
// A state is set and queued under the state-report lock, so the queue holds
// the instance's states in the order they were set, whichever thread sets
// them. The host hears them from the queue after that lock is released: one
// thread at a time delivers, in order, the reports queued meanwhile by
// others, so a slow status callback holds up no thread that sets a state.
class PhoneStates {
public:
    // Reports the queue holds while the host is slow; beyond it a new report
    // replaces the last one queued, so the host still hears the latest.
    static constexpr std::size_t kQueuedReports = 64;
    // A place in the order of the reports whose value comes later.
    using Ticket = std::size_t;

    PhoneStates(PhoneRegistry& registry, EngineEvents& events) : registry_(registry), events_(events) {}
    PhoneStates(const PhoneStates&) = delete;
    PhoneStates& operator=(const PhoneStates&) = delete;

    PhoneState get(const PhoneId& id);
    // Sets the state of the link's phone and updates its scores, routes and
    // retry wait, then prunes, tells the instances (a change other than
    // "connecting") and queues the report last, all under the state-report
    // lock; the report reaches the host after the lock is released. False,
    // with nothing changed or reported, without a record.
    bool set(Link& link, PhoneState state);
    // A link ended in this state: set as `set` does, and reported to the host
    // even without a record.
    void reportLinkEnd(Link& link, PhoneState state);
    // Removes every record without a route and tells the instances if any went.
    void prune();

    // Reserves the next place among the reports (the open's result, which
    // comes before any state of the threads the open starts); reports
    // queued after it wait until it is completed with its value, which is
    // then reported as a state of no phone.
    Ticket reserveReport();
    void completeReport(Ticket ticket, std::int32_t value);

private:
    struct Report {
        PhoneId id;
        std::int32_t value = 0;
        bool complete = false;
    };

    // set's work with the state-report lock held; queues the report.
    bool setLocked(Link& link, PhoneState state) REQUIRES(reportMutex_);
    // Queues a report (with queueMutex_ held); replaces the last one when
    // the queue is full and the last one is complete.
    std::size_t queueLocked(const Report& report) REQUIRES(queueMutex_);
    // Delivers the complete reports at the head of the queue unless another
    // thread is doing so; called with no lock held.
    void deliver() EXCLUDES(reportMutex_, queueMutex_);

    PhoneRegistry& registry_;
    EngineEvents& events_;
    // Held while a state is set and queued. Taken before the registry's
    // mutex, never after; never held while the host is called.
    Mutex reportMutex_ ACQUIRED_BEFORE(queueMutex_);

    // The reports on their way to the host, a ring; queueMutex_ guards it
    // and delivering_. Taken after reportMutex_, never before.
    Mutex queueMutex_;
    std::array<Report, kQueuedReports> reports_ GUARDED_BY(queueMutex_);
    std::size_t head_ GUARDED_BY(queueMutex_) = 0;
    std::size_t queued_ GUARDED_BY(queueMutex_) = 0;
    bool delivering_ GUARDED_BY(queueMutex_) = false;
};

}  // namespace lumox
