#include "discovery/beacon.h"

#include "common/wire.h"

namespace lumox {

bool parseBeacon(const std::uint8_t* data, std::size_t size, Beacon& out) {
    if (!data || size < kBeaconMinimumSize) return false;
    const wire::Reader reader(data, size);
    std::uint32_t header = 0;
    std::uint16_t kind = 0;
    if (!reader.u32(0, header) || !reader.u16(20, kind)) return false;
    if ((header >> 24) != 1 || (header & 0xFFFFFF) < kBeaconMinimumSize) return false;
    out.id = PhoneId::fromBytes(data + 4);
    out.kind = kind;
    return reader.text(24, 256, out.name);
}

}  // namespace lumox
