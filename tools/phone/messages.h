#pragma once

// Control messages the phone sends, built into whole byte blocks: a 32-bit
// header (type in the top byte, total length in the low 24 bits) and payload.
// Type numbers, sizes and offsets are the engine's message catalogue; the
// bytes are written with this tool's own helpers (byte_order.h).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/message_header.h"
#include "connection/messages.h"

namespace lumox::phone {

using Bytes = std::vector<std::uint8_t>;
using PhoneId = std::array<std::uint8_t, 16>;

struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0;
};

// A header-only message of `type`.
Bytes headerOnly(std::uint8_t type);
// A header declaring `declaredLength`, whatever that is (misbehaviour).
Bytes rawHeader(std::uint8_t type, std::uint32_t declaredLength);

// PhoneInfo (280 bytes). The name is cut to 255 bytes and NUL-terminated.
Bytes phoneInfo(const PhoneId& id, std::uint16_t kind, const std::string& name);

// Hello: flags bit 0 = HEVC, then the offered formats.
Bytes hello(bool hevc, const std::vector<VideoFormat>& formats);
// A Hello whose entry count (`claimedCount`) does not fit its length.
Bytes shortHello(bool hevc, std::uint32_t claimedCount);

Bytes passcodeChallenge(std::uint64_t challenge);
Bytes videoPacket(float timestamp, const std::uint8_t* data, std::size_t size);
Bytes audioPacket(const std::uint8_t* data, std::size_t size);

// Notices: a header and 32-bit words (integers or float bit patterns).
Bytes words(std::uint8_t type, const std::vector<std::uint32_t>& values);
// Notice 0x18: count, value, then one 256-byte NUL-terminated slot per name.
// Names longer than 255 bytes are cut.
Bytes nameList(std::uint32_t value, const std::vector<std::string>& names);

std::uint32_t floatBits(float f);

}  // namespace lumox::phone
