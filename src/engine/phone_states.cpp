#include "engine/phone_states.h"

#include <algorithm>

#include "connection/link.h"
#include "connection/phone_kind.h"
#include "connection/phone_registry.h"
#include "connection/route_score.h"
#include "engine/engine_events.h"
#include "platform/process_clock.h"

namespace lumox {
namespace {

// A failed USB link clears onUsb once usbScore was already below this.
constexpr std::int32_t kUsbDropScore = -10;
// A failed network link whose address the record does not hold clears both
// addresses once networkScore was already below this.
constexpr std::int32_t kAddressDropScore = -10;
// The lowest networkScore a failure of a recorded address leaves.
constexpr std::int32_t kAddressFailureFloor = -10;

}  // namespace

PhoneState PhoneStates::get(const PhoneId& id) { return registry_.phoneState(id); }

void PhoneStates::reportLinkEnd(Link& link, PhoneState state) {
    // The host heard this link's phone connecting or streaming; it hears the
    // end too, even when the phone's record went meanwhile.
    {
        std::lock_guard held(reportMutex_);
        if (!setLocked(link, state)) {
            std::lock_guard queue(queueMutex_);
            queueLocked(Report{link.phoneId(), static_cast<std::int32_t>(state), true});
        }
    }
    deliver();
}

bool PhoneStates::set(Link& link, PhoneState state) {
    bool recorded = false;
    {
        std::lock_guard held(reportMutex_);
        recorded = setLocked(link, state);
    }
    deliver();
    return recorded;
}

PhoneStates::Ticket PhoneStates::reserveReport() {
    std::lock_guard held(reportMutex_);
    std::lock_guard queue(queueMutex_);
    return queueLocked(Report{});
}

void PhoneStates::completeReport(Ticket ticket, std::int32_t value) {
    {
        std::lock_guard queue(queueMutex_);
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
    std::unique_lock queue(queueMutex_);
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
    bool changed = false;
    // The report is queued before the lock is released, so it comes before
    // any state that what it causes (a refresh that connects again) sets.
    {
        std::unique_lock lock(registry_.mutex());
        PhoneEntry* entry = registry_.findLocked(link.phoneId());
        // A phone without a record (gone, or wiped by a stopping instance)
        // has no state to change: its messages are not reported as states.
        if (entry == nullptr) return false;
        const PhoneState previous = entry->state;
        changed = previous != state;
        entry->state = state;
        const PhoneRoutes tried = entry->routes();
        const SocketAddress& peer = link.peerAddress();
        RetryBackoff& backoff = registry_.backoffLocked();
        const double now = ProcessClock::now();
        // Whether a connection ends here as a failed attempt: it failed, it
        // ended before the phone streamed, or it streamed only briefly.
        bool failedAttempt =
            state == PhoneState::kFailed || (state == PhoneState::kIdle && previous == PhoneState::kConnecting);
        if ((state == PhoneState::kIdle || state == PhoneState::kFailed) && previous == PhoneState::kStreaming) {
            if (backoff.streamedSteadily(entry->id, now))
                backoff.recordSuccess(entry->id);
            else
                failedAttempt = true;
        }
        if (state == PhoneState::kStreaming) {
            if (link.viaUsb() || (entry->kind == kAdbPhoneKind && entry->onUsb))
                entry->usbScore = scoreAfterSuccess(entry->usbScore);
            else
                entry->networkScore = scoreAfterSuccess(entry->networkScore);
            if (changed) backoff.recordStreaming(entry->id, now);
        } else if (state == PhoneState::kFailed) {
            if (entry->kind == kAdbPhoneKind && entry->adbAddress.equalPrefix(peer, SocketAddress::kIpv4Length)) {
                entry->onUsb = false;
                entry->adbAddress = SocketAddress{};
            } else if (link.viaUsb()) {
                if (entry->usbScore < kUsbDropScore) entry->onUsb = false;
                entry->usbScore = scoreLowered(entry->usbScore);
            } else if (entry->ipv4Address.equalPrefix(peer, SocketAddress::kIpv4Length)) {
                entry->ipv4Address = SocketAddress{};
                entry->networkScore = std::max(scoreLowered(entry->networkScore), kAddressFailureFloor);
            } else if (entry->ipv6Address.equalPrefix(peer, SocketAddress::kIpv6Length)) {
                entry->ipv6Address = SocketAddress{};
                entry->networkScore = std::max(scoreLowered(entry->networkScore), kAddressFailureFloor);
            } else {
                if (entry->networkScore < kAddressDropScore) {
                    entry->ipv4Address = SocketAddress{};
                    entry->ipv6Address = SocketAddress{};
                }
                entry->networkScore = scoreLowered(entry->networkScore);
            }
        } else if (state == PhoneState::kIdle && previous == PhoneState::kConnecting) {
            // The connection ended before the phone streamed (it closed, or
            // broke the framing): it costs a point like a refused one.
            const bool usb = link.viaUsb() || (entry->kind == kAdbPhoneKind && entry->onUsb);
            std::int32_t& score = usb ? entry->usbScore : entry->networkScore;
            score = scoreLowered(score);
        }
        if (failedAttempt) backoff.recordFailure(entry->id, tried, now);
    }
    prune();
    if (changed && state != PhoneState::kConnecting) events_.OnPhonesChanged();
    std::lock_guard queue(queueMutex_);
    queueLocked(Report{link.phoneId(), static_cast<std::int32_t>(state), true});
    return true;
}

}  // namespace lumox
