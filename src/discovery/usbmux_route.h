#pragma once

#include <cstdint>
#include <memory>

#include "common/phone_id.h"
#include "connection/link.h"

namespace lumox {

class LinkListener;
class UsbmuxDeviceList;

// A link object that only names the phone, for state changes made without a
// started link (before a link's thread runs, or after usbmuxd refused one): it
// has no peer address and sends nothing.
class NamingLink final : public Link {
public:
    explicit NamingLink(const PhoneId& id) { phoneId_ = id; }
    bool Send(const void*, std::size_t) override { return false; }
    void Close() override {}
};

// Opens a link through usbmuxd to the control port of the device with this
// handle and starts its receive thread; null when usbmuxd refused. `devices`
// is usbmuxd's device list, which outlives the link.
std::unique_ptr<Link> ConnectUsbmux(UsbmuxDeviceList& devices, std::uint32_t handle, const PhoneId& id,
                                    LinkListener& listener);

}  // namespace lumox
