// Choosing the route to a phone and starting the link.
#include <utility>

#include "common/engine_limits.h"
#include "engine/connection_layer.h"
#include "connection/phone_registry.h"
#include "connection/route_score.h"
#include "connection/tcp_link.h"
#include "discovery/usbmux_route.h"

namespace lumox {
namespace {

enum class Route { kUsbmux, kTcp };

}  // namespace

// Picks a route under the registry lock, marks the phone as connecting, then tries usbmux before
// TCP. Returns false for an unknown phone or one already connecting or further on; a failed one
// may be tried again. True means only that a link was started, as its later end arrives through
// the listener calls.
bool ConnectionLayer::Connect(const PhoneId& id) {
    viaUsb_.store(false);
    SocketAddress candidate;
    Route route = Route::kTcp;
    std::uint32_t usbmuxHandle = 0;
    {
        auto& registry = PhoneRegistry::instance();
        std::lock_guard lock(registry.mutex());
        PhoneEntry* entry = registry.findLocked(id);
        if (entry == nullptr || entry->state >= PhoneState::kConnecting) return false;
        // Stays the fallback when a usbmux route is chosen: with a USB handle and an IPv4 address,
        // a refusal by usbmuxd leads to TCP on that address. IPv6 serves only when no IPv4 address
        // is set.
        candidate = entry->ipv4Address.family() != 0 ? entry->ipv4Address : entry->ipv6Address;
        if (entry->usbmuxUsbHandle != 0) {
            viaUsb_.store(true);
            route = Route::kUsbmux;
            usbmuxHandle = entry->usbmuxUsbHandle;
        } else if (entry->usbmuxNetworkHandle != 0) {
            route = Route::kUsbmux;
            usbmuxHandle = entry->usbmuxNetworkHandle;
        } else if (entry->adbAddress.family() != 0) {
            candidate = entry->adbAddress;
            viaUsb_.store(true);
        }
    }

    // The phone is connecting before any link thread runs: a link that fails at
    // once then always ends in state 1, never left behind in state 2.
    if (route == Route::kUsbmux || !candidate.empty()) {
        NamingLink naming(id);
        SetPhoneState(naming, PhoneState::kConnecting);
    }

    if (route == Route::kUsbmux) {
        std::unique_ptr<Link> previous;
        {
            std::lock_guard lock(linksMutex_);
            previous = std::move(usbmuxLink_);
        }
        // Destroyed outside linksMutex_, because a UsbmuxLink's destructor joins its receive
        // thread and would hold up other users of the lock meanwhile.
        previous.reset();
        std::unique_ptr<Link> link = ConnectUsbmux(usbmuxDevices_, usbmuxHandle, id, *this);
        if (link) {
            // The new link's receive thread already runs, so its callbacks can arrive before
            // usbmuxLink_ is set.
            std::lock_guard lock(linksMutex_);
            usbmuxLink_ = std::move(link);
            return true;
        }
        {
            auto& registry = PhoneRegistry::instance();
            std::lock_guard lock(registry.mutex());
            // The handle is nonzero here, so entries without a usbmux handle do not match.
            for (auto& entry : registry.entries())
                if (entry->usbmuxNetworkHandle == usbmuxHandle || entry->usbmuxUsbHandle == usbmuxHandle)
                    entry->usbScore = scoreLowered(entry->usbScore);
        }
        // With a TCP candidate left, the phone stays in the connecting state and the attempt goes
        // on below.
        if (candidate.empty()) {
            NamingLink refused(id);
            SetPhoneState(refused, PhoneState::kFailed);
            return false;
        }
    }

    if (candidate.empty()) return false;
    std::unique_ptr<Link> previous;
    {
        std::lock_guard lock(linksMutex_);
        previous = std::move(tcpLink_);
    }
    previous.reset();
    auto link = std::make_unique<TcpLink>(kPhoneSilenceSeconds, *this);
    // Moving the unique_ptr leaves the object in place, so this reference still names the link for
    // the failure report.
    TcpLink& tcp = *link;
    const bool started = tcp.Start(candidate, id);
    {
        std::lock_guard lock(linksMutex_);
        tcpLink_ = std::move(link);
    }
    if (!started) SetPhoneState(tcp, PhoneState::kFailed);
    return started;
}

std::optional<PhoneId> ConnectionLayer::releaseLinks() {
    std::unique_ptr<Link> tcp;
    std::unique_ptr<Link> usbmux;
    {
        std::lock_guard lock(linksMutex_);
        tcp = std::move(tcpLink_);
        usbmux = std::move(usbmuxLink_);
    }
    std::optional<PhoneId> last;
    if (tcp) {
        last = tcp->phoneId();
        tcp.reset();
    }
    if (usbmux) {
        last = usbmux->phoneId();
        usbmux.reset();
    }
    return last;
}

}  // namespace lumox
