#include "engine/connection_layer.h"

#include <algorithm>

#include "connection/link.h"
#include "platform/process_clock.h"
#include "connection/phone_registry.h"
#include "connection/route_score.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_watcher.h"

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

ConnectionLayer::ConnectionLayer(std::int32_t index, UsbmuxDeviceList& usbmuxDevices)
    : index_(index), usbmuxDevices_(usbmuxDevices) {}

ConnectionLayer::~ConnectionLayer() { destroyDiscoverySources(); }

void ConnectionLayer::OnLinkUp(Link&) {}

// The end is reported before the instance lets go of the phone: letting go
// queues the refresh that may connect again, whose "connecting" must follow
// this failure, not overtake it.
void ConnectionLayer::OnLinkFailed(Link& link) {
    reportLinkEnd(link, PhoneState::kFailed);
    OnPhoneDisconnected();
}

void ConnectionLayer::OnLinkClosed(Link& link) {
    if (link.phoneId().isReserved())
        reportLinkEnd(link, PhoneState::kFailed);
    else if (GetPhoneState(link.phoneId()) != PhoneState::kPasscodeRequested)
        reportLinkEnd(link, PhoneState::kIdle);
    OnPhoneDisconnected();
}

void ConnectionLayer::reportLinkEnd(Link& link, PhoneState state) {
    // The host heard this link's phone connecting or streaming; it hears the
    // end too, even when the phone's record went meanwhile.
    auto hold = holdStateReports();
    if (!SetPhoneState(link, state)) OnPhoneState(link.phoneId(), state);
}

void ConnectionLayer::OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name,
                                     const void* address, std::uint16_t portNetworkOrder) {
    if (PhoneRegistry::instance().addNetworkPhone(id, kind, name, address, portNetworkOrder)) OnPhonesChanged();
}

void ConnectionLayer::OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle,
                                         bool viaUsb, const char* name) {
    if (PhoneRegistry::instance().addUsbmuxPhone(id, kind, handle, viaUsb, name)) OnPhonesChanged();
}

void ConnectionLayer::OnUsbmuxPhoneRemoved(std::uint32_t handle) {
    PhoneRegistry::instance().removeUsbmuxPhone(handle);
    PrunePhones();
}

void ConnectionLayer::OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name,
                                      std::uint16_t port) {
    if (PhoneRegistry::instance().addAdbPhone(id, kind, name, port)) OnPhonesChanged();
}

void ConnectionLayer::OnAdbPhoneRemoved(const PhoneId& id) {
    PhoneRegistry::instance().removeAdbPhone(id);
    PrunePhones();
}

void ConnectionLayer::PrunePhones() {
    if (PhoneRegistry::instance().prune()) OnPhonesChanged();
}

PhoneState ConnectionLayer::GetPhoneState(const PhoneId& id) {
    return PhoneRegistry::instance().phoneState(id);
}

bool ConnectionLayer::SetPhoneState(Link& link, PhoneState state) {
    auto& registry = PhoneRegistry::instance();
    bool changed = false;
    // Held to the end, so the host hears this state before anything it causes
    // (a refresh that connects again) can set the next one.
    auto hold = holdStateReports();
    {
        std::unique_lock lock(registry.mutex());
        PhoneEntry* entry = registry.findLocked(link.phoneId());
        // A phone without a record (gone, or wiped by a stopping instance)
        // has no state to change: its messages are not reported as states.
        if (entry == nullptr) return false;
        const PhoneState previous = entry->state;
        changed = previous != state;
        entry->state = state;
        const PhoneRoutes tried = entry->routes();
        const SocketAddress& peer = link.peerAddress();
        RetryBackoff& backoff = registry.backoffLocked();
        const double now = ProcessClock::now();
        // Whether a connection ends here as a failed attempt: it failed, it
        // ended before the phone streamed, or it streamed only briefly.
        bool failedAttempt = state == PhoneState::kFailed || (state == PhoneState::kIdle && previous == PhoneState::kConnecting);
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
    PrunePhones();
    if (changed && state != PhoneState::kConnecting) OnPhonesChanged();
    OnPhoneState(link.phoneId(), state);
    return true;
}

}  // namespace lumox
