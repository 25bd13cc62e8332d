#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/phone_id.h"
#include "connection/messages.h"

namespace lumox {

// The phone's multicast beacon: its PhoneInfo block (message type 1).
inline constexpr std::uint16_t kBeaconPort = 4698;
inline constexpr std::size_t kBeaconMinimumSize = msg::kPhoneInfoSize;
inline constexpr std::size_t kBeaconReceiveSize = 560;
inline constexpr std::uint8_t kBeaconGroupIpv4[4] = {239, 255, 188, 58};
inline constexpr const char* kBeaconGroupIpv6Text = "FF02:0:0:0:0:0:2:d644";

struct Beacon {
    PhoneId id;
    std::int32_t kind = 0;
    std::string name;
};

// Checks and reads a received datagram. A datagram shorter than 280 bytes,
// one whose header type is not 1, or whose header length is below 280 is not
// a beacon. The length field is never compared with the datagram's size. The
// name runs from offset 24 to its first NUL, at most to the end of its
// 256-byte field.
bool parseBeacon(const std::uint8_t* data, std::size_t size, Beacon& out);

}  // namespace lumox
