#pragma once

// Control messages the phone sends, built into whole byte blocks: a 32-bit
// header (type in the top byte, total length in the low 24 bits) and payload.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumox::phone {

using Bytes = std::vector<std::uint8_t>;
using PhoneId = std::array<std::uint8_t, 16>;

constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kMaxMessageBytes = 4'000'000;
constexpr std::uint32_t kPhoneInfoBytes = 280;
constexpr std::size_t kNameBytes = 256;

namespace type {
constexpr std::uint8_t kPhoneInfo = 0x01;
constexpr std::uint8_t kStreamStop = 0x02;
constexpr std::uint8_t kPing = 0x03;
constexpr std::uint8_t kPingReply = 0x04;
constexpr std::uint8_t kStreamActive = 0x05;
constexpr std::uint8_t kAudioPacket = 0x07;
constexpr std::uint8_t kVideoPacket = 0x08;
constexpr std::uint8_t kFrameTiming = 0x09;
constexpr std::uint8_t kHello = 0x0A;
constexpr std::uint8_t kVideoFormatRequest = 0x0B;
constexpr std::uint8_t kDiagnosticReport = 0x0C;
constexpr std::uint8_t kNotice16 = 0x10;  // also the engine's control event
constexpr std::uint8_t kEngineVersion = 0x11;
constexpr std::uint8_t kFocusPoint = 0x12;
constexpr std::uint8_t kNotice19 = 0x13;
constexpr std::uint8_t kNotice20 = 0x14;
constexpr std::uint8_t kNotice21 = 0x15;
constexpr std::uint8_t kNotice22 = 0x16;
constexpr std::uint8_t kPasscode = 0x17;  // challenge (phone) and answer (engine)
constexpr std::uint8_t kNotice24 = 0x18;
constexpr std::uint8_t kNotice25 = 0x19;  // also the engine's focus distance
constexpr std::uint8_t kInstanceStatus = 0x1A;
}  // namespace type

struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0;
};

constexpr std::uint32_t makeHeader(std::uint32_t type, std::uint32_t length) {
    return (type << 24) | (length & 0xFFFFFFu);
}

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
