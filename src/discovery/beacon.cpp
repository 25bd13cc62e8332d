/*
 * Hands the datagram to the PhoneInfo reader, which fills the Beacon's fields directly.
 */
#include "discovery/beacon.h"

#include "connection/messages.h"

namespace lumox {

bool parseBeacon(const std::uint8_t* data, std::size_t size, Beacon& out) {
    return msg::readBeaconPhoneInfo(data, size, out.id, out.kind, out.name);
}

}  // namespace lumox
