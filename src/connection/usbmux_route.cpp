#include "connection/usbmux_route.h"

namespace lumox {

// Without a usbmuxd client every usbmuxd connection is refused; the caller then
// falls back to the phone's network address.
std::unique_ptr<Link> ConnectUsbmux(std::uint32_t, const PhoneId&, LinkListener&) { return nullptr; }

}  // namespace lumox
