#pragma once

// The control protocol's message catalogue: type numbers, the builders of
// every message the engine sends (each returns the exact wire bytes), and the
// layout bounds of the messages a phone sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/phone_id.h"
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
constexpr std::size_t kHelloHeaderSize = 12;
constexpr std::size_t kHelloEntrySize = 12;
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

// Fields of a PhoneInfo block; `block` holds at least kPhoneInfoSize bytes.
inline PhoneId phoneInfoId(const std::uint8_t* block) { return PhoneId::fromBytes(block + kPhoneInfoIdOffset); }
inline std::int32_t phoneInfoKind(const std::uint8_t* block) { return wire::loadU16(block + kPhoneInfoKindOffset); }
// The name up to its NUL; a field without one gives its first 255 characters.
inline std::string phoneInfoName(const std::uint8_t* block) {
    const auto* field = reinterpret_cast<const char*>(block + kPhoneInfoNameOffset);
    std::size_t length = 0;
    while (length + 1 < kPhoneNameField && field[length] != '\0') ++length;
    return std::string(field, length);
}

Message<kPingReplySize> pingReply();
Message<kFrameTimingSize> frameTiming(float packetStamp, float startDelay, float outputDuration);
Message<kVideoFormatRequestSize> videoFormatRequest(std::uint32_t codec, std::uint32_t width,
                                                    std::uint32_t height, float fps);
// text is truncated to 255 characters; null gives an all-zero text field.
Message<kDiagnosticReportSize> diagnosticReport(std::uint32_t versionA, std::uint32_t versionB,
                                                const char* text);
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
