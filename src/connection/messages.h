#pragma once

// The control protocol's message catalogue: type numbers, the builders of
// every message the engine sends (each returns the exact wire bytes), and the
// layout bounds of the messages a phone sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/message_header.h"
#include "common/phone_id.h"
#include "common/video_format.h"
#include "common/wire.h"

namespace lumox::msg {

// The engine's version words, sent in EngineVersion and in diagnostic reports.
constexpr std::uint32_t kEngineVersionA = 12;
constexpr std::uint32_t kEngineVersionB = 15;

// Inbound (phone to engine).
constexpr std::uint8_t kPhoneInfo = 0x01;
constexpr std::uint8_t kStreamStop = 0x02;
constexpr std::uint8_t kPing = 0x03;
constexpr std::uint8_t kStreamActive = 0x05;
constexpr std::uint8_t kAudioPacket = 0x07;
constexpr std::uint8_t kVideoPacket = 0x08;
constexpr std::uint8_t kHello = 0x0A;
constexpr std::uint8_t kNotice16 = 0x10;
constexpr std::uint8_t kNotice19 = 0x13;
constexpr std::uint8_t kNotice20 = 0x14;
constexpr std::uint8_t kNotice21 = 0x15;
constexpr std::uint8_t kNotice22 = 0x16;
constexpr std::uint8_t kPasscodeChallenge = 0x17;
constexpr std::uint8_t kNotice24 = 0x18;
constexpr std::uint8_t kNotice25 = 0x19;
// Accepted and ignored types that the engine has (empty) hooks for.
constexpr std::uint8_t kFrameTimingEcho = 0x09;
constexpr std::uint8_t kType14 = 0x0E;

// Outbound (engine to phone).
constexpr std::uint8_t kPingReply = 0x04;
constexpr std::uint8_t kFrameTiming = 0x09;
constexpr std::uint8_t kVideoFormatRequest = 0x0B;
constexpr std::uint8_t kDiagnosticReport = 0x0C;
constexpr std::uint8_t kControlEvent = 0x10;
constexpr std::uint8_t kEngineVersion = 0x11;
constexpr std::uint8_t kFocusPoint = 0x12;
constexpr std::uint8_t kPasscodeAnswer = 0x17;
constexpr std::uint8_t kFocusDistance = 0x19;
constexpr std::uint8_t kInstanceStatus = 0x1A;

// Layout sizes.
constexpr std::size_t kPhoneInfoSize = 280;
constexpr std::size_t kPhoneInfoIdOffset = 4;
constexpr std::size_t kPhoneInfoKindOffset = 20;
constexpr std::size_t kPhoneInfoNameOffset = 24;
constexpr std::size_t kPhoneNameField = 256;
constexpr std::size_t kPacketDataOffset = 8;  // AudioPacket and VideoPacket
constexpr std::size_t kVideoPacketStampOffset = 4;
constexpr std::size_t kHelloFlagsOffset = 6;
constexpr std::uint8_t kHelloFlagHevc = 0x01;
constexpr std::size_t kHelloCountOffset = 8;
constexpr std::size_t kHelloHeaderSize = 12;
constexpr std::size_t kHelloEntrySize = 12;
constexpr std::size_t kPasscodeChallengeOffset = 8;
constexpr std::size_t kNotice24CountOffset = 4;
constexpr std::size_t kNotice24ValueOffset = 8;
constexpr std::size_t kNotice24HeaderSize = 12;
constexpr std::size_t kNotice24StringSize = 256;
constexpr std::size_t kDiagnosticTextField = 256;

constexpr std::size_t kPingReplySize = 4;
constexpr std::size_t kFrameTimingSize = 16;
constexpr std::size_t kVideoFormatRequestSize = 24;
constexpr std::size_t kDiagnosticReportSize = 268;
constexpr std::size_t kControlEventSize = 12;
constexpr std::size_t kEngineVersionSize = 12;
constexpr std::size_t kFocusPointSize = 16;
constexpr std::size_t kPasscodeAnswerSize = 16;
constexpr std::size_t kFocusDistanceSize = 12;
constexpr std::size_t kInstanceStatusSize = 16;

// Codec numbers of the format request.
constexpr std::uint32_t kCodecH264 = 1;
constexpr std::uint32_t kCodecHevc = 2;

template <std::size_t N>
using Message = std::array<std::uint8_t, N>;

// The type of a message; `message` holds at least its header.
inline std::uint8_t messageType(const std::uint8_t* message) {
    return std::uint8_t(headerType(wire::loadU32(message)));
}

// Fields of a PhoneInfo block; `block` holds at least kPhoneInfoSize bytes.
inline PhoneId phoneInfoId(const std::uint8_t* block) { return PhoneId::fromBytes(block + kPhoneInfoIdOffset); }
inline std::int32_t phoneInfoKind(const std::uint8_t* block) { return wire::loadU16(block + kPhoneInfoKindOffset); }
inline void clearPhoneInfoKind(std::uint8_t* block) { wire::storeU16(block + kPhoneInfoKindOffset, 0); }
// The name up to its NUL; a field without one gives its first 255 characters.
inline std::string phoneInfoName(const std::uint8_t* block) {
    const auto* field = reinterpret_cast<const char*>(block + kPhoneInfoNameOffset);
    std::size_t length = 0;
    while (length + 1 < kPhoneNameField && field[length] != '\0') ++length;
    return std::string(field, length);
}

// A PhoneInfo block as the multicast beacon carries it: a datagram of at least
// kPhoneInfoSize bytes whose header has type PhoneInfo and a length of at
// least kPhoneInfoSize (the length is not compared with the datagram's size).
// The name runs to its first NUL, at most to the end of its 256-byte field.
// False, leaving the out values alone, for anything else.
bool readBeaconPhoneInfo(const std::uint8_t* data, std::size_t size, PhoneId& id, std::int32_t& kind,
                         std::string& name);

// Readers of inbound messages, each for a message that inboundLayoutFits
// accepted (the readers of optional parts check their own bounds).

// Hello: whether byte 6 asks for HEVC (a message of 6 bytes or fewer never
// does), and the formats it offers, only those entries the message holds.
bool helloWantsHevc(const std::uint8_t* message, std::size_t length);
std::vector<VideoFormat> helloFormats(const std::uint8_t* message, std::size_t length);

// VideoPacket: the stamp word (a float's bits) before the data.
inline std::uint32_t videoPacketStampBits(const std::uint8_t* message) {
    return wire::loadU32(message + kVideoPacketStampOffset);
}
inline std::uint64_t passcodeChallenge(const std::uint8_t* message) {
    return wire::loadU64(message + kPasscodeChallengeOffset);
}

struct Notice16 {
    std::int32_t a = 0;
    std::int32_t b = 0;
};
Notice16 notice16(const std::uint8_t* message);

// Notices 19 to 22: four 32-bit words from offset 4; false if the message is
// shorter.
bool noticeWords(const std::uint8_t* message, std::size_t length, std::uint32_t (&words)[4]);

// Notice 24: a value and a counted list of 256-byte names. False when a field
// the count announces is not in the message.
struct Notice24 {
    std::vector<std::string> names;
    std::uint32_t value = 0;
};
bool readNotice24(const std::uint8_t* message, std::size_t length, Notice24& out);

// Notice 25: an int32 and a float; false if the message is shorter.
bool readNotice25(const std::uint8_t* message, std::size_t length, std::int32_t& word, float& value);

Message<kPingReplySize> pingReply();
Message<kFrameTimingSize> frameTiming(float packetStamp, float startDelay, float outputDuration);
Message<kVideoFormatRequestSize> videoFormatRequest(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                                                    float fps);
// text is truncated to 255 characters; null gives an all-zero text field.
Message<kDiagnosticReportSize> diagnosticReport(std::uint32_t versionA, std::uint32_t versionB, const char* text);
// The value word is an int32 or a float's bits, depending on the code.
Message<kControlEventSize> controlEvent(std::int32_t code, std::uint32_t valueBits);
Message<kEngineVersionSize> engineVersion(std::uint32_t versionA, std::uint32_t versionB);
Message<kFocusPointSize> focusPoint(float x, float y, std::uint8_t flag);
Message<kPasscodeAnswerSize> passcodeAnswer(std::uint64_t answer);
Message<kFocusDistanceSize> focusDistance(std::int32_t mode, float distance);
Message<kInstanceStatusSize> instanceStatus(std::uint32_t instanceCount, std::uint32_t index,
                                            std::uint32_t outputStatus);

// The fixed part of an inbound message of this type: the bytes its handling
// reads before any count-dependent part (4 for types that are only a header
// or that the engine ignores).
std::size_t minimumInboundLength(std::uint8_t type);

// True when a received message of `length` bytes holds every field its type's
// handling reads: the header agrees with the length, the fixed part fits, and
// for Hello and the text-list notice (0x18) the announced count fits too.
bool inboundLayoutFits(const std::uint8_t* message, std::size_t length);

}  // namespace lumox::msg
