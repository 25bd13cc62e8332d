// What a change of a phone's connection state does to its record: scores,
// routes, the known address and the retry wait.
#include <algorithm>

#include "connection/phone_kind.h"
#include "connection/phone_registry.h"
#include "connection/route_score.h"

namespace lumox {
namespace {

// A failed USB link clears onUsb once usbScore was already below this.
constexpr std::int32_t kUsbDropScore = -10;
// A failed network link whose address the record does not hold clears both
// addresses once networkScore was already below this.
constexpr std::int32_t kAddressDropScore = -10;
// The lowest networkScore a failure of a recorded address leaves.
constexpr std::int32_t kAddressFailureFloor = -10;

// The connection to `field` failed: the address held back for the known one
// takes its place.
void addressFailed(SocketAddress& field, SocketAddress& held) {
    field = held;
    held = SocketAddress{};
}

}  // namespace

std::optional<bool> PhoneRegistry::applyState(const PhoneId& id, PhoneState state, const LinkFacts& link,
                                              double now) {
    MutexLock lock(mutex_);
    PhoneEntry* found = findLocked(id);
    // A phone without a record (gone, or wiped by a stopping instance) has no
    // state to change: its messages are not reported as states.
    if (found == nullptr) return std::nullopt;
    PhoneEntry& entry = *found;
    const PhoneState previous = entry.state;
    const bool changed = previous != state;
    entry.state = state;
    const PhoneRoutes tried = entry.routes();
    const SocketAddress& peer = link.peer;
    const bool usbRoute = link.viaUsb || (entry.kind == kAdbPhoneKind && entry.onUsb);

    // A failed attempt: the connection failed or ended before the phone
    // streamed. A connection that streamed and then ended cleanly (the phone
    // closed it, or stopped the stream) is a success however short, and the
    // phone may be tried again at once; one that streamed and then failed or
    // ended on a protocol error or a time-out is a success only after it
    // streamed steadily.
    bool failedAttempt = (state == PhoneState::kFailed && previous != PhoneState::kStreaming) ||
                         (state == PhoneState::kIdle && previous == PhoneState::kConnecting);
    if (previous == PhoneState::kStreaming && (state == PhoneState::kIdle || state == PhoneState::kFailed)) {
        const bool clean = state == PhoneState::kIdle && !link.endedInError;
        if (clean || backoff_.streamedSteadily(entry.id, now))
            backoff_.recordSuccess(entry.id);
        else
            failedAttempt = true;
    }
    if (state != PhoneState::kStreaming) entry.streamingPeer = SocketAddress{};

    if (state == PhoneState::kStreaming) {
        if (usbRoute) {
            entry.usbScore = scoreAfterSuccess(entry.usbScore);
        } else {
            entry.networkScore = scoreAfterSuccess(entry.networkScore);
            // The first address of its family that streamed is the phone's
            // known address from now on.
            if (!entry.ipv4Address.empty() && entry.ipv4Address.equalPrefix(peer, SocketAddress::kIpv4Length) &&
                entry.knownIpv4.empty())
                entry.knownIpv4 = entry.ipv4Address;
            if (!entry.ipv6Address.empty() && entry.ipv6Address.equalPrefix(peer, SocketAddress::kIpv6Length) &&
                entry.knownIpv6.empty())
                entry.knownIpv6 = entry.ipv6Address;
        }
        entry.streamedBefore = true;
        entry.streamingPeer = peer;
        if (changed) backoff_.recordStreaming(entry.id, now, keepRecorded());
    } else if (state == PhoneState::kFailed) {
        if (entry.kind == kAdbPhoneKind && entry.adbAddress.equalPrefix(peer, SocketAddress::kIpv4Length)) {
            entry.onUsb = false;
            entry.adbAddress = SocketAddress{};
        } else if (link.viaUsb) {
            if (entry.usbScore < kUsbDropScore) entry.onUsb = false;
            entry.usbScore = scoreLowered(entry.usbScore);
        } else if (entry.ipv4Address.equalPrefix(peer, SocketAddress::kIpv4Length)) {
            addressFailed(entry.ipv4Address, entry.heldIpv4);
            entry.networkScore = std::max(scoreLowered(entry.networkScore), kAddressFailureFloor);
        } else if (entry.ipv6Address.equalPrefix(peer, SocketAddress::kIpv6Length)) {
            addressFailed(entry.ipv6Address, entry.heldIpv6);
            entry.networkScore = std::max(scoreLowered(entry.networkScore), kAddressFailureFloor);
        } else {
            if (entry.networkScore < kAddressDropScore) {
                entry.ipv4Address = SocketAddress{};
                entry.ipv6Address = SocketAddress{};
            }
            entry.networkScore = scoreLowered(entry.networkScore);
        }
    } else if (state == PhoneState::kIdle && previous == PhoneState::kConnecting) {
        // The connection ended before the phone streamed (it closed, or
        // broke the framing): it costs a point like a refused one.
        std::int32_t& score = usbRoute ? entry.usbScore : entry.networkScore;
        score = scoreLowered(score);
    }
    if (failedAttempt) backoff_.recordFailure(entry.id, tried, now, entry.lastHeard, keepRecorded());
    return changed;
}

}  // namespace lumox
