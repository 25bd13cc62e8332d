#include "engine_message_log.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "messages.h"

namespace lumox::phone {

namespace {

constexpr std::size_t kRawLimit = 64;

std::string format(const char* fmt, auto... args) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0) return {};
    return std::string(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

// Fixed total length of each engine-to-phone type; 0 for unknown types.
std::uint32_t expectedLength(std::uint8_t t) {
    switch (t) {
        case type::kPingReply: return 4;
        case type::kFrameTiming: return 16;
        case type::kVideoFormatRequest: return 24;
        case type::kDiagnosticReport: return 268;
        case type::kNotice16: return 12;
        case type::kEngineVersion: return 12;
        case type::kFocusPoint: return 16;
        case type::kPasscode: return 16;
        case type::kNotice25: return 12;
        case type::kInstanceStatus: return 16;
        default: return 0;
    }
}

std::string fields(const std::uint8_t* m, std::uint8_t t) {
    switch (t) {
        case type::kPingReply: return {};
        case type::kFrameTiming:
            return format(" stamp=%.6g delay=%.6g duration=%.6g", double(getF32(m + 4)),
                          double(getF32(m + 8)), double(getF32(m + 12)));
        case type::kVideoFormatRequest:
            return format(" codec=%u width=%u height=%u fps=%.3f word4=%u", getU32(m + 8),
                          getU32(m + 12), getU32(m + 16), double(getF32(m + 20)), getU32(m + 4));
        case type::kDiagnosticReport: {
            const std::uint8_t* text = m + 12;
            const void* nul = std::memchr(text, 0, kNameBytes);
            std::size_t n = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - text) : kNameBytes;
            return format(" v1=%u v2=%u text=", getU32(m + 4), getU32(m + 8)) + quoted(text, n);
        }
        case type::kNotice16:
            return format(" code=%d value=%d fvalue=%.6g", std::int32_t(getU32(m + 4)),
                          std::int32_t(getU32(m + 8)), double(getF32(m + 8)));
        case type::kEngineVersion: return format(" v1=%u v2=%u", getU32(m + 4), getU32(m + 8));
        case type::kFocusPoint:
            return format(" x=%.6g y=%.6g flag=%u", double(getF32(m + 4)), double(getF32(m + 8)),
                          getU32(m + 12));
        case type::kPasscode:
            // The answer itself is derived from the passcode hash: never printed.
            return format(" word4=%u", getU32(m + 4));
        case type::kNotice25:
            return format(" mode=%d distance=%.6g", std::int32_t(getU32(m + 4)), double(getF32(m + 8)));
        case type::kInstanceStatus:
            return format(" count=%d index=%d status=%d", std::int32_t(getU32(m + 4)),
                          std::int32_t(getU32(m + 8)), std::int32_t(getU32(m + 12)));
        default: return {};
    }
}

}  // namespace

std::string hexBytes(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    std::size_t n = size < limit ? size : limit;
    out.reserve(2 * n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    if (n < size) out += "...";
    return out;
}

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

std::string describeEngineMessage(const std::vector<std::uint8_t>& message) {
    if (message.size() < kHeaderBytes) return "recv malformed=1 raw=" + hexBytes(message.data(), message.size(), kRawLimit);
    const std::uint8_t t = message[3];
    std::string line = format("recv type=0x%02x len=%zu", unsigned(t), message.size());
    std::uint32_t expected = expectedLength(t);
    if (expected == 0) return line + " raw=" + hexBytes(message.data(), message.size(), kRawLimit);
    if (message.size() != expected)
        return line + " malformed=1 raw=" + hexBytes(message.data(), message.size(), kRawLimit);
    return line + fields(message.data(), t);
}

}  // namespace lumox::phone
