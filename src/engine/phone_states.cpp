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
    auto held = hold();
    if (!set(link, state)) events_.OnPhoneState(link.phoneId(), state);
}

void PhoneStates::prune() {
    if (registry_.prune()) events_.OnPhonesChanged();
}

bool PhoneStates::set(Link& link, PhoneState state) {
    bool changed = false;
    // Held to the end, so the host hears this state before anything it causes
    // (a refresh that connects again) can set the next one.
    auto held = hold();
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
    events_.OnPhoneState(link.phoneId(), state);
    return true;
}

}  // namespace lumox
