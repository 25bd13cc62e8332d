/*
 * Turns a binary message from the engine into one line of text. describeEngineMessage first
 * compares the size with the table in engineMessageLength and only then reads fields at fixed
 * offsets. Integers go through format, floats through formatFloat and free text through quoted, so
 * that control characters in a message cannot break the line.
 */
#include "engine_message_log.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "messages.h"

namespace lumox::phone {

namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0) return {};
    // snprintf returns the length the full text would have needed, which can exceed the buffer.
    // The result is then cut to the 255 characters that were written.
    return std::string(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

// Reads the word as two's complement: 0xFFFFFFFF becomes -1.
std::int32_t i32(const std::uint8_t* p) { return std::int32_t(getU32(p)); }

// Codes whose control-event value is a float; the others carry an integer.
bool floatControlCode(std::int32_t code) { return code == 7 || code == 8; }

}  // namespace

// %g keeps six significant digits and drops trailing zeros, so 30.0 prints as "30" and 29.97 as
// "29.97".
std::string formatFloat(float value) { return format("%g", double(value)); }

std::uint32_t engineMessageLength(std::uint8_t t) {
    switch (t) {
    case msg::kPingReply: return msg::kPingReplySize;
    case msg::kFrameTiming: return msg::kFrameTimingSize;
    case msg::kVideoFormatRequest: return msg::kVideoFormatRequestSize;
    case msg::kDiagnosticReport: return msg::kDiagnosticReportSize;
    case msg::kControlEvent: return msg::kControlEventSize;
    case msg::kEngineVersion: return msg::kEngineVersionSize;
    case msg::kFocusPoint: return msg::kFocusPointSize;
    case msg::kPasscodeAnswer: return msg::kPasscodeAnswerSize;
    case msg::kFocusDistance: return msg::kFocusDistanceSize;
    case msg::kInstanceStatus: return msg::kInstanceStatusSize;
    default: return 0;
    }
}

// The bytes 41 22 0A come out as "A\"\x0a", outer quotes included. Working on unsigned bytes keeps
// values from 0x80 up out of the printable range test.
std::string quoted(const std::uint8_t* data, std::size_t size) {
    std::string out = "\"";
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += format("\\x%02x", unsigned(c));
        }
    }
    return out + "\"";
}

std::string describeEngineMessage(const std::uint8_t* m, std::size_t size) {
    if (size < kHeaderSize) return format("bad-message - %zu", size);
    const std::uint8_t t = msg::messageType(m);
    const std::uint32_t expected = engineMessageLength(t);
    if (expected == 0) return format("engine-message 0x%02x %zu", unsigned(t), size);
    // This exact match is what allows the cases below to read their offsets without further
    // checks. A type added there also needs its length in engineMessageLength, or it is reported
    // as unknown before the switch.
    if (size != expected) return format("bad-message 0x%02x %zu", unsigned(t), size);
    switch (t) {
    case msg::kPingReply: return "ping-reply";
    case msg::kFrameTiming:
        return "frame-timing " + formatFloat(getF32(m + 4)) + " " + formatFloat(getF32(m + 8)) + " " +
               formatFloat(getF32(m + 12));
    case msg::kVideoFormatRequest:
        // The line does not follow the wire order: the words at 12 and 16 and the float at 20 are
        // printed first, and the word at 8 comes last.
        return format("format-request %u %u ", getU32(m + 12), getU32(m + 16)) + formatFloat(getF32(m + 20)) +
               format(" %u", getU32(m + 8));
    case msg::kDiagnosticReport: {
        const std::uint8_t* text = m + 12;
        const void* nul = std::memchr(text, 0, msg::kDiagnosticTextField);
        // The text may fill its whole field with no terminator, so the search is bounded and the
        // field size serves as the length when no NUL is found.
        std::size_t n = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - text) : msg::kDiagnosticTextField;
        return format("diagnostic-report %u %u ", getU32(m + 4), getU32(m + 8)) + quoted(text, n);
    }
    case msg::kControlEvent: {
        const std::int32_t code = i32(m + 4);
        // The same four bytes at offset 8 are read as a float or as an integer depending on the
        // code: 0x3F800000 prints as 1 for code 7 but as 1065353216 for code 4.
        if (floatControlCode(code)) return format("control-event %d ", code) + formatFloat(getF32(m + 8));
        return format("control-event %d %d", code, i32(m + 8));
    }
    case msg::kEngineVersion: return format("engine-version %u %u", getU32(m + 4), getU32(m + 8));
    case msg::kFocusPoint:
        return "focus " + formatFloat(getF32(m + 4)) + " " + formatFloat(getF32(m + 8)) +
               format(" %u", getU32(m + 12));
    case msg::kPasscodeAnswer: return format("passcode-answer %u", getU32(m + 4));
    case msg::kFocusDistance: return format("focus-distance %d ", i32(m + 4)) + formatFloat(getF32(m + 8));
    case msg::kInstanceStatus: return format("status %d %d %d", i32(m + 4), i32(m + 8), i32(m + 12));
    default: return format("engine-message 0x%02x %zu", unsigned(t), size);
    }
}

}  // namespace lumox::phone
