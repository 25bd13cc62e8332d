// Choosing the route to a phone and starting the link.
#include "connection/connection_layer.h"

namespace lumox {

bool ConnectionLayer::Connect(const PhoneId&) { return false; }

PhoneId ConnectionLayer::releaseLinks() {
    std::unique_ptr<Link> tcp;
    std::unique_ptr<Link> usbmux;
    {
        std::lock_guard lock(linksMutex_);
        tcp = std::move(tcpLink_);
        usbmux = std::move(usbmuxLink_);
    }
    PhoneId last;
    if (tcp) last = tcp->phoneId();
    if (usbmux) last = usbmux->phoneId();
    return last;
}

}  // namespace lumox
