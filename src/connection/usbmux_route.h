#pragma once

#include <cstdint>
#include <memory>

#include "common/phone_id.h"
#include "connection/link.h"

namespace lumox {

class LinkListener;

// Opens a link through usbmuxd to control port 4699 of the device with this
// handle and starts its receive thread; null when usbmuxd refused.
// The usbmuxd link whose connection was refused, kept only to name the phone
// in its state change: it has no peer address and sends nothing.
class RefusedLink final : public Link {
public:
    explicit RefusedLink(const PhoneId& id) { phoneId_ = id; }
    bool Send(const void*, std::size_t) override { return false; }
    void Close() override {}
};

std::unique_ptr<Link> ConnectUsbmux(std::uint32_t handle, const PhoneId& id, LinkListener& listener);

}  // namespace lumox
