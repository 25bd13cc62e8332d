#include "engine/phone_states.h"

#include <optional>

#include "connection/link.h"
#include "connection/phone_registry.h"
#include "engine/engine_events.h"

namespace lumox {
PhoneState PhoneStates::get(const PhoneId& id) { return registry_.phoneState(id); }

void PhoneStates::reportLinkEnd(Link& link, PhoneState state) {
    // The host heard this link's phone connecting or streaming; it hears the
    // end too, even when the phone's record went meanwhile.
    {
        MutexLock held(reportMutex_);
        if (!setLocked(link, state)) {
            MutexLock queue(queueMutex_);
            queueLocked(Report{link.phoneId(), static_cast<std::int32_t>(state), true});
        }
    }
    deliver();
}

bool PhoneStates::set(Link& link, PhoneState state) {
    bool recorded = false;
    {
        MutexLock held(reportMutex_);
        recorded = setLocked(link, state);
    }
    deliver();
    return recorded;
}

PhoneStates::Ticket PhoneStates::reserveReport() {
    MutexLock held(reportMutex_);
    MutexLock queue(queueMutex_);
    return queueLocked(Report{});
}

void PhoneStates::completeReport(Ticket ticket, std::int32_t value) {
    {
        MutexLock queue(queueMutex_);
        reports_[ticket % kQueuedReports] = Report{PhoneId{}, value, true};
    }
    deliver();
}

std::size_t PhoneStates::queueLocked(const Report& report) {
    if (queued_ == kQueuedReports) {
        // The host has not taken a report for a while: the latest replaces
        // the last one queued, unless that one is still reserved (then the
        // latest is dropped; the reservation is the open's, made before the
        // instance's threads start, so the queue is never full then).
        const std::size_t last = (head_ + queued_ - 1) % kQueuedReports;
        if (reports_[last].complete) reports_[last] = report;
        return last;
    }
    const std::size_t at = (head_ + queued_) % kQueuedReports;
    reports_[at] = report;
    ++queued_;
    return at;
}

void PhoneStates::deliver() {
    MutexLock queue(queueMutex_);
    // Whoever delivers already takes what was queued meanwhile, in order.
    if (delivering_) return;
    delivering_ = true;
    while (queued_ > 0 && reports_[head_].complete) {
        const Report report = reports_[head_];
        head_ = (head_ + 1) % kQueuedReports;
        --queued_;
        queue.unlock();
        events_.OnPhoneState(report.id, static_cast<PhoneState>(report.value));
        queue.lock();
    }
    delivering_ = false;
}

void PhoneStates::prune() {
    if (registry_.prune()) events_.OnPhonesChanged();
}

bool PhoneStates::setLocked(Link& link, PhoneState state) {
    // The report is queued before the lock is released, so it comes before
    // any state that what it causes (a refresh that connects again) sets.
    const std::optional<bool> changed = registry_.applyState(
        link.phoneId(), state, LinkFacts{link.viaUsb(), link.peerAddress(), link.endedInError()});
    // A phone without a record (gone, or wiped by a stopping instance) has no
    // state to change: its messages are not reported as states.
    if (!changed) return false;
    prune();
    if (*changed && state != PhoneState::kConnecting) events_.OnPhonesChanged();
    MutexLock queue(queueMutex_);
    queueLocked(Report{link.phoneId(), static_cast<std::int32_t>(state), true});
    return true;
}

}  // namespace lumox
