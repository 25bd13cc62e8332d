/*
 * Builds each outgoing message as one block of bytes. withHeader allocates the full length,
 * zero-filled, and writes the header; the builder then puts its fields at their offsets, so bytes
 * it does not touch are sent as zero. rawHeader goes around withHeader, because its declared
 * length need not match the block. The functions share no state and return blocks the caller owns.
 */
#include "messages.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace lumox::phone {

namespace {

Bytes withHeader(std::uint8_t type, std::size_t length) {
    Bytes m(length, 0);
    putU32(m.data(), makeHeader(type, std::uint32_t(length)));
    return m;
}

void putName(std::uint8_t* slot, std::size_t field, const std::string& name) {
    // One byte is held back for the NUL: a 256-byte slot takes at most 255 bytes of the name. The
    // rest of the slot stays zero from withHeader.
    std::size_t n = std::min(name.size(), field - 1);
    std::memcpy(slot, name.data(), n);
    slot[n] = 0;
}

}  // namespace

std::uint32_t floatBits(float f) {
    std::uint32_t bits;
    // Copies the representation instead of converting the value: 1.0f gives 0x3F800000, not 1.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

Bytes headerOnly(std::uint8_t type) { return withHeader(type, kHeaderSize); }

Bytes rawHeader(std::uint8_t type, std::uint32_t declaredLength) {
    Bytes m(kHeaderSize);
    putU32(m.data(), makeHeader(type, declaredLength));
    return m;
}

Bytes phoneInfo(const PhoneId& id, std::uint16_t kind, const std::string& name) {
    Bytes m = withHeader(msg::kPhoneInfo, msg::kPhoneInfoSize);
    std::memcpy(m.data() + msg::kPhoneInfoIdOffset, id.data(), id.size());
    putU16(m.data() + msg::kPhoneInfoKindOffset, kind);
    putName(m.data() + msg::kPhoneInfoNameOffset, msg::kPhoneNameField, name);
    return m;
}

Bytes hello(bool hevc, const std::vector<VideoFormat>& formats) {
    // The length follows from the number of formats, and the loop below moves p on by one entry
    // each time, so it ends exactly at the end of the block.
    Bytes m = withHeader(msg::kHello, msg::kHelloHeaderSize + msg::kHelloEntrySize * formats.size());
    m[msg::kHelloFlagsOffset] = hevc ? msg::kHelloFlagHevc : 0;
    putU32(m.data() + msg::kHelloCountOffset, std::uint32_t(formats.size()));
    std::uint8_t* p = m.data() + msg::kHelloHeaderSize;
    for (const VideoFormat& f : formats) {
        putU32(p, f.width);
        putU32(p + 4, f.height);
        putF32(p + 8, f.fps);
        p += msg::kHelloEntrySize;
    }
    return m;
}

Bytes shortHello(bool hevc, std::uint32_t claimedCount) {
    // Room for one entry, but a count that claims many more.
    Bytes m = hello(hevc, {VideoFormat{640, 480, 30.0f}});
    // Only the count is overwritten. The header still declares the real length, so the message is
    // framed correctly and the mismatch lies inside it.
    putU32(m.data() + msg::kHelloCountOffset, claimedCount);
    return m;
}

Bytes passcodeChallenge(std::uint64_t challenge) {
    Bytes m = withHeader(msg::kPasscodeChallenge, msg::kPasscodeChallengeOffset + sizeof challenge);
    putU64(m.data() + msg::kPasscodeChallengeOffset, challenge);
    return m;
}

Bytes videoPacket(float timestamp, const std::uint8_t* data, std::size_t size) {
    Bytes m = withHeader(msg::kVideoPacket, msg::kPacketDataOffset + size);
    putF32(m.data() + msg::kVideoPacketStampOffset, timestamp);
    // The test avoids calling memcpy with a null pointer, which is undefined even for zero bytes.
    // An empty packet is just its header and fixed fields.
    if (size) std::memcpy(m.data() + msg::kPacketDataOffset, data, size);
    return m;
}

Bytes audioPacket(const std::uint8_t* data, std::size_t size) {
    Bytes m = withHeader(msg::kAudioPacket, msg::kPacketDataOffset + size);
    if (size) std::memcpy(m.data() + msg::kPacketDataOffset, data, size);
    return m;
}

Bytes words(std::uint8_t type, const std::vector<std::uint32_t>& values) {
    // Three values give 4 + 4 * 3 = 16 bytes; an empty list gives the bare header.
    Bytes m = withHeader(type, kHeaderSize + 4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) putU32(m.data() + kHeaderSize + 4 * i, values[i]);
    return m;
}

Bytes nameList(std::uint32_t value, const std::vector<std::string>& names) {
    // Each name takes a full slot whatever its length, so two names add two slots and an empty
    // list leaves a count of 0 and the value.
    Bytes m = withHeader(msg::kNotice24, msg::kNotice24HeaderSize + msg::kNotice24StringSize * names.size());
    putU32(m.data() + msg::kNotice24CountOffset, std::uint32_t(names.size()));
    putU32(m.data() + msg::kNotice24ValueOffset, value);
    std::uint8_t* slot = m.data() + msg::kNotice24HeaderSize;
    for (const std::string& name : names) {
        putName(slot, msg::kNotice24StringSize, name);
        slot += msg::kNotice24StringSize;
    }
    return m;
}

}  // namespace lumox::phone
