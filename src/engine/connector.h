#pragma once

#include <atomic>
#include <memory>

#include "common/mutex.h"
#include "common/phone_id.h"
#include "connection/link.h"

namespace lumox {

class LinkListener;
class PhoneRegistry;
class PhoneStates;
class UsbmuxDeviceList;

// Connection establishment for one instance: chooses the route to a phone
// (chooseRoute, route_choice.h), lowers the score of a route that refused, starts the
// link and holds the links of the current or last connection.
class Connector {
public:
    // The instance's links, taken out of the connector.
    struct Links {
        std::unique_ptr<Link> tcp;
        std::unique_ptr<Link> usbmux;
    };

    // Links report to `listener`; states go through `states`. The registry
    // and usbmuxd's device list outlive the connector.
    Connector(PhoneRegistry& registry, UsbmuxDeviceList& devices, PhoneStates& states, LinkListener& listener)
        : registry_(registry), devices_(devices), states_(states), listener_(listener) {}
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Chooses the best route to the phone and starts a link to it; true when a
    // link was started (the phone is then connecting).
    bool connect(const PhoneId& id);
    // Whether the last connection chosen goes over USB.
    bool viaUsb() const { return viaUsb_.load(); }

    // Takes both links out; the caller destroys them outside the links mutex,
    // since destruction joins a link's thread, which may call back.
    Links takeLinks();
    // Holds `link` as the TCP link, as a connection over it would.
    void holdTcpLink(std::unique_ptr<Link> link);

private:
    PhoneRegistry& registry_;
    UsbmuxDeviceList& devices_;
    PhoneStates& states_;
    LinkListener& listener_;
    std::atomic<bool> viaUsb_{false};

    // Guards only the pointers: links are always destroyed outside it.
    Mutex linksMutex_;
    std::unique_ptr<Link> tcpLink_ GUARDED_BY(linksMutex_);
    std::unique_ptr<Link> usbmuxLink_ GUARDED_BY(linksMutex_);
};

}  // namespace lumox
