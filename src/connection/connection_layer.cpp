/*
 * Turns reports from links and discovery sources into changes of the phone registry and into the
 * instance's own notifications. An added phone is registered and announced at once, while a
 * removal goes through PrunePhones(), which announces only when prune() returns true. Link
 * failures and closes end in SetPhoneState(), which edits the phone's entry under the registry's
 * mutex and notifies after releasing it.
 */
#include "connection/connection_layer.h"

#include <algorithm>

#include "connection/link.h"
#include "connection/phone_registry.h"
#include "discovery/adb_bridge.h"
#include "discovery/network_discovery.h"
#include "discovery/usbmux_watcher.h"

namespace lumox {

ConnectionLayer::ConnectionLayer(std::int32_t index) : index_(index) {}

// Runs in the destructor's body, while the members are still alive for the sources being
// destroyed.
ConnectionLayer::~ConnectionLayer() { destroyDiscoverySources(); }

void ConnectionLayer::OnLinkUp(Link&) {}

void ConnectionLayer::OnLinkFailed(Link& link) {
    OnPhoneDisconnected();
    SetPhoneState(link, 1);
}

void ConnectionLayer::OnLinkClosed(Link& link) {
    // A link that closes under a reserved id takes the same state as a failed one. For other ids,
    // state 4 outlasts the close; any other state becomes 0.
    if (link.phoneId().isReserved())
        SetPhoneState(link, 1);
    else if (GetPhoneState(link.phoneId()) != 4)
        SetPhoneState(link, 0);
    OnPhoneDisconnected();
}

void ConnectionLayer::OnNetworkPhone(const PhoneId& id, std::int32_t kind, const char* name,
                                     const void* address, std::uint16_t portNetworkOrder) {
    PhoneRegistry::instance().addNetworkPhone(id, kind, name, address, portNetworkOrder);
    OnPhonesChanged();
}

void ConnectionLayer::OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle,
                                         bool viaUsb, const char* name) {
    PhoneRegistry::instance().addUsbmuxPhone(id, kind, handle, viaUsb, name);
    OnPhonesChanged();
}

void ConnectionLayer::OnUsbmuxPhoneRemoved(std::uint32_t handle) {
    PhoneRegistry::instance().removeUsbmuxPhone(handle);
    PrunePhones();
}

void ConnectionLayer::OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name,
                                      std::uint16_t port) {
    PhoneRegistry::instance().addAdbPhone(id, kind, name, port);
    OnPhonesChanged();
}

void ConnectionLayer::OnAdbPhoneRemoved(const PhoneId& id) {
    PhoneRegistry::instance().removeAdbPhone(id);
    PrunePhones();
}

void ConnectionLayer::PrunePhones() {
    if (PhoneRegistry::instance().prune()) OnPhonesChanged();
}

std::int32_t ConnectionLayer::GetPhoneState(const PhoneId& id) {
    return PhoneRegistry::instance().phoneState(id);
}

// States 3 and 1 also move the entry's scores and addresses; other values only store the state.
// OnPhoneState() is called even when the registry has no entry for the link's phone.
void ConnectionLayer::SetPhoneState(Link& link, std::int32_t state) {
    auto& registry = PhoneRegistry::instance();
    bool changed = false;
    bool found = false;
    {
        std::lock_guard lock(registry.mutex());
        if (PhoneEntry* entry = registry.findLocked(link.phoneId())) {
            found = true;
            changed = entry->state != state;
            entry->state = state;
            const SocketAddress& peer = link.peerAddress();
            // A negative score is forgotten at once: -7 becomes 0, and 0 becomes 1.
            auto raise = [](std::int32_t& score) { score = score + 1 > 0 ? score + 1 : 0; };
            if (state == 3) {
                if (link.viaUsb() || (entry->kind == 2 && entry->onUsb))
                    raise(entry->usbScore);
                else
                    raise(entry->networkScore);
            } else if (state == 1) {
                // Tested before viaUsb(), so a failure at the adb address drops that address and
                // leaves both scores alone.
                if (entry->kind == 2 && entry->adbAddress.equalPrefix(peer, SocketAddress::kIpv4Length)) {
                    entry->onUsb = false;
                    entry->adbAddress = SocketAddress{};
                } else if (link.viaUsb()) {
                    // The test sees the score before the decrement: starting from 0, the twelfth
                    // failure finds -11 and clears onUsb.
                    if (entry->usbScore-- < -10) entry->onUsb = false;
                } else if (entry->ipv4Address.equalPrefix(peer, SocketAddress::kIpv4Length)) {
                    entry->ipv4Address = SocketAddress{};
                    entry->networkScore = std::max(entry->networkScore - 1, -10);
                } else if (entry->ipv6Address.equalPrefix(peer, SocketAddress::kIpv6Length)) {
                    entry->ipv6Address = SocketAddress{};
                    entry->networkScore = std::max(entry->networkScore - 1, -10);
                } else {
                    // The peer matches no stored address, so both are kept until the score runs
                    // out: from -10, one failure leaves -11 and the next clears them.
                    if (entry->networkScore-- < -10) {
                        entry->ipv4Address = SocketAddress{};
                        entry->ipv6Address = SocketAddress{};
                    }
                }
            }
        }
    }
    PrunePhones();
    // State 2 is left out of the list notification but still reaches OnPhoneState(). The list may
    // be announced twice in one call, here and by PrunePhones().
    if (found && changed && state != 2) OnPhonesChanged();
    OnPhoneState(link.phoneId(), state);
}

}  // namespace lumox
