// Connection establishment: choosing the route to a phone and starting the link.
#include <optional>
#include <utility>

#include "engine/connector.h"
#include "common/engine_limits.h"
#include "connection/phone_registry.h"
#include "connection/tcp_link.h"
#include "discovery/usbmux_route.h"
#include "engine/phone_states.h"
#include "engine/route_choice.h"

namespace lumox {

// Looks up a phone's routes, lets chooseRoute pick, tries usbmux first if chosen, and falls back
// to TCP when that gives no link and an address is known. State kConnecting is set before an
// attempt and kFailed once no attempt is left. The links sit in two members guarded by
// linksMutex_, from which takeLinks hands them out.
bool Connector::connect(const PhoneId& id) {
    // Cleared first, so a phone without routes does not leave the previous connection's value
    // behind.
    viaUsb_.store(false);
    const std::optional<PhoneRoutes> routes = registry_.connectableRoutes(id);
    if (!routes) return false;
    const RouteChoice choice = chooseRoute(*routes);
    viaUsb_.store(choice.viaUsb);
    const SocketAddress& candidate = choice.tcpAddress;

    // The phone is connecting before any link thread runs: a link that fails at
    // once then always ends in state 1, never left behind in state 2.
    if (choice.overUsbmux() || !candidate.empty()) {
        NamingLink naming(id);
        states_.set(naming, PhoneState::kConnecting);
    }

    if (choice.overUsbmux()) {
        std::unique_ptr<Link> previous;
        {
            MutexLock lock(linksMutex_);
            previous = std::move(usbmuxLink_);
        }
        // The old link's thread is joined here, before the new link starts and with linksMutex_
        // free for its callbacks.
        previous.reset();
        std::unique_ptr<Link> link = ConnectUsbmux(devices_, choice.usbmuxHandle, id, listener_);
        if (link) {
            MutexLock lock(linksMutex_);
            usbmuxLink_ = std::move(link);
            return true;
        }
        registry_.usbmuxRefused(choice.usbmuxHandle);
        if (candidate.empty()) {
            NamingLink refused(id);
            states_.set(refused, PhoneState::kFailed);
            return false;
        }
    }

    // An empty address here means there was no usbmux route either, so kConnecting was never set
    // and no state needs undoing.
    if (candidate.empty()) return false;
    std::unique_ptr<Link> previous;
    {
        MutexLock lock(linksMutex_);
        previous = std::move(tcpLink_);
    }
    previous.reset();
    auto link = std::make_unique<TcpLink>(kPhoneSilenceSeconds, listener_);
    TcpLink& tcp = *link;
    const bool started = tcp.Start(candidate, id);
    {
        MutexLock lock(linksMutex_);
        // Stored even when Start failed; the link then stays until it is replaced or taken out.
        tcpLink_ = std::move(link);
    }
    if (!started) states_.set(tcp, PhoneState::kFailed);
    return started;
}

// Leaves both members null, so a second call returns two null links.
Connector::Links Connector::takeLinks() {
    MutexLock lock(linksMutex_);
    return Links{std::move(tcpLink_), std::move(usbmuxLink_)};
}

void Connector::holdTcpLink(std::unique_ptr<Link> link) {
    MutexLock lock(linksMutex_);
    tcpLink_ = std::move(link);
}

}  // namespace lumox
