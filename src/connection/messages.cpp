/*
 * Converts between the control protocol's wire bytes and C++ values. Outbound messages are put
 * together by Builder, which writes the header and then appends fields in call order into a
 * fixed-size array. Inbound messages are meant to pass inboundLayoutFits() first, because some
 * readers load at fixed offsets without a bounds check, while others go through wire::Reader and
 * can fail. The beacon reader stands apart and does its own checks on a datagram.
 */
#include "connection/messages.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/message_header.h"
#include "common/wire.h"

namespace lumox::msg {
namespace {

// Fills a message from its header word on; the message's own size is the
// header's length.
template <std::size_t N>
class Builder {
public:
    // The header takes the first four bytes, so the fields appended afterwards must add up to N -
    // 4. A diagnostic report, for example, is 4 + 4 + 4 + 256 = 268 bytes.
    explicit Builder(std::uint8_t type) { u32(makeHeader(type, std::uint32_t(N))); }
    Builder& u32(std::uint32_t v) {
        wire::storeU32(bytes_.data() + at_, v);
        at_ += 4;
        return *this;
    }
    Builder& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Builder& f32(float v) { return u32(wire::floatToBits(v)); }
    Builder& u64(std::uint64_t v) {
        wire::storeU64(bytes_.data() + at_, v);
        at_ += 8;
        return *this;
    }
    // Copies at most field - 1 characters and always advances by the whole field. The array starts
    // zeroed, so the rest of the field, including its last byte, stays zero: 300 characters in a
    // 256-byte field keep 255 and a NUL.
    Builder& text(const char* value, std::size_t field) {
        if (value) {
            std::size_t n = 0;
            while (n < field - 1 && value[n] != '\0') ++n;
            std::memcpy(bytes_.data() + at_, value, n);
        }
        at_ += field;
        return *this;
    }
    Message<N> done() const { return bytes_; }

private:
    Message<N> bytes_{};
    std::size_t at_ = 0;
};

}  // namespace

Message<kPingReplySize> pingReply() { return Builder<kPingReplySize>(kPingReply).done(); }

Message<kFrameTimingSize> frameTiming(float packetStamp, float startDelay, float outputDuration) {
    return Builder<kFrameTimingSize>(kFrameTiming).f32(packetStamp).f32(startDelay).f32(outputDuration).done();
}

Message<kVideoFormatRequestSize> videoFormatRequest(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                                                    float fps) {
    return Builder<kVideoFormatRequestSize>(kVideoFormatRequest)
        .u32(1)
        .u32(codec)
        .u32(width)
        .u32(height)
        .f32(fps)
        .done();
}

Message<kDiagnosticReportSize> diagnosticReport(std::uint32_t versionA, std::uint32_t versionB, const char* text) {
    return Builder<kDiagnosticReportSize>(kDiagnosticReport)
        .u32(versionA)
        .u32(versionB)
        .text(text, kDiagnosticTextField)
        .done();
}

Message<kControlEventSize> controlEvent(std::int32_t code, std::uint32_t valueBits) {
    return Builder<kControlEventSize>(kControlEvent).i32(code).u32(valueBits).done();
}

Message<kEngineVersionSize> engineVersion(std::uint32_t versionA, std::uint32_t versionB) {
    return Builder<kEngineVersionSize>(kEngineVersion).u32(versionA).u32(versionB).done();
}

Message<kFocusPointSize> focusPoint(float x, float y, std::uint8_t flag) {
    // The flag is widened to a full 32-bit word, which brings the message to 16 bytes.
    return Builder<kFocusPointSize>(kFocusPoint).f32(x).f32(y).u32(flag).done();
}

Message<kPasscodeAnswerSize> passcodeAnswer(std::uint64_t answer) {
    // The zero word places the answer at offset 8, the same offset the challenge has in its
    // inbound message.
    return Builder<kPasscodeAnswerSize>(kPasscodeAnswer).u32(0).u64(answer).done();
}

Message<kFocusDistanceSize> focusDistance(std::int32_t mode, float distance) {
    return Builder<kFocusDistanceSize>(kFocusDistance).i32(mode).f32(distance).done();
}

Message<kInstanceStatusSize> instanceStatus(std::uint32_t instanceCount, std::uint32_t index,
                                            std::uint32_t outputStatus) {
    return Builder<kInstanceStatusSize>(kInstanceStatus).u32(instanceCount).u32(index).u32(outputStatus).done();
}

bool readBeaconPhoneInfo(const std::uint8_t* data, std::size_t size, PhoneId& id, std::int32_t& kind,
                         std::string& name) {
    if (!data || size < kPhoneInfoSize) return false;
    const wire::Reader reader(data, size);
    std::uint32_t header = 0;
    std::uint16_t kindField = 0;
    if (!reader.u32(0, header) || !reader.u16(kPhoneInfoKindOffset, kindField)) return false;
    if (headerType(header) != kPhoneInfo || headerLength(header) < kPhoneInfoSize) return false;
    // Read into a local first: the out values are assigned only after the last check has passed.
    std::string text;
    if (!reader.text(kPhoneInfoNameOffset, kPhoneNameField, text)) return false;
    id = phoneInfoId(data);
    // Widened from an unsigned 16-bit field, so the kind is never negative.
    kind = kindField;
    name = std::move(text);
    return true;
}

bool helloWantsHevc(const std::uint8_t* message, std::size_t length) {
    return length > kHelloFlagsOffset && (message[kHelloFlagsOffset] & kHelloFlagHevc) != 0;
}

std::vector<VideoFormat> helloFormats(const std::uint8_t* message, std::size_t length) {
    const wire::Reader reader(message, length);
    std::uint32_t count = 0;
    reader.u32(kHelloCountOffset, count);
    // The length test keeps the unsigned subtraction from wrapping. A 40-byte message has room for
    // (40 - 12) / 12 = 2 entries, so an announced count of 5 yields 2 formats.
    const std::size_t available = length > kHelloHeaderSize ? (length - kHelloHeaderSize) / kHelloEntrySize : 0;
    const std::size_t entries = count < available ? count : available;
    std::vector<VideoFormat> formats;
    // Bounded by what the message holds, so a huge announced count cannot cause a huge allocation.
    formats.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = kHelloHeaderSize + i * kHelloEntrySize;
        VideoFormat format;
        reader.u32(at, format.width);
        reader.u32(at + 4, format.height);
        reader.f32(at + 8, format.fps);
        formats.push_back(format);
    }
    return formats;
}

// Reads up to byte 12 without a check; the minimum of 12 for this type in minimumInboundLength()
// is what covers it.
Notice16 notice16(const std::uint8_t* message) {
    return Notice16{std::int32_t(wire::loadU32(message + 4)), std::int32_t(wire::loadU32(message + 8))};
}

// The words lie at offsets 4, 8, 12 and 16, hence the 20-byte minimum for these types. On false,
// the words before the missing one may already be written.
bool noticeWords(const std::uint8_t* message, std::size_t length, std::uint32_t (&words)[4]) {
    const wire::Reader reader(message, length);
    for (int i = 0; i < 4; ++i)
        if (!reader.u32(4 + 4 * std::size_t(i), words[i])) return false;
    return true;
}

// On false, out may be partly filled: the value is stored before the names, and names read before
// the failing one remain.
bool readNotice24(const std::uint8_t* message, std::size_t length, Notice24& out) {
    const wire::Reader reader(message, length);
    std::uint32_t count = 0;
    if (!reader.u32(kNotice24CountOffset, count) || !reader.u32(kNotice24ValueOffset, out.value)) return false;
    out.names.clear();
    // The first name outside the message ends the loop, so a large count costs no more than the
    // names present.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!reader.text(kNotice24HeaderSize + std::size_t(i) * kNotice24StringSize, kNotice24StringSize, name))
            return false;
        out.names.push_back(std::move(name));
    }
    return true;
}

bool readNotice25(const std::uint8_t* message, std::size_t length, std::int32_t& word, float& value) {
    const wire::Reader reader(message, length);
    // The word may already be written when the float turns out to be missing.
    return reader.i32(4, word) && reader.f32(8, value);
}

// For Hello and notice 24 this covers the count field itself, which lets inboundLayoutFits() read
// the count before checking the entries.
std::size_t minimumInboundLength(std::uint8_t type) {
    switch (type) {
    case kPhoneInfo: return kPhoneInfoSize;
    case kAudioPacket:
    case kVideoPacket: return kPacketDataOffset;
    case kHello: return kHelloHeaderSize;
    case kNotice16: return 12;
    case kNotice19:
    case kNotice20:
    case kNotice21:
    case kNotice22: return 20;
    case kPasscodeChallenge: return 16;
    case kNotice24: return kNotice24HeaderSize;
    case kNotice25: return 12;
    default: return kHeaderSize;
    }
}

// The order matters: the length must cover the header before it is loaded, and the type's fixed
// part before a count is loaded.
bool inboundLayoutFits(const std::uint8_t* message, std::size_t length) {
    if (message == nullptr || length < kHeaderSize || length > kMaxMessageSize) return false;
    const std::uint32_t header = wire::loadU32(message);
    if (headerLength(header) != length) return false;
    const auto type = std::uint8_t(headerType(header));
    if (length < minimumInboundLength(type)) return false;
    // 64-bit products: a count never wraps around into a small size.
    if (type == kHello) {
        const std::uint64_t count = wire::loadU32(message + kHelloCountOffset);
        // A count of 2 needs 12 + 2 * 12 = 36 bytes; extra bytes after the entries are accepted.
        return kHelloHeaderSize + count * kHelloEntrySize <= length;
    }
    if (type == kNotice24) {
        const std::uint64_t count = wire::loadU32(message + kNotice24CountOffset);
        // One name needs 12 + 256 = 268 bytes; a count of 0 passes with the fixed part alone.
        return kNotice24HeaderSize + count * kNotice24StringSize <= length;
    }
    return true;
}

}  // namespace lumox::msg
