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

void putName(std::uint8_t* slot, const std::string& name) {
    std::size_t n = std::min(name.size(), kNameBytes - 1);
    std::memcpy(slot, name.data(), n);
    slot[n] = 0;
}

}  // namespace

std::uint32_t floatBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

Bytes headerOnly(std::uint8_t type) { return withHeader(type, kHeaderBytes); }

Bytes rawHeader(std::uint8_t type, std::uint32_t declaredLength) {
    Bytes m(kHeaderBytes);
    putU32(m.data(), (std::uint32_t(type) << 24) | (declaredLength & 0xFFFFFFu));
    return m;
}

Bytes phoneInfo(const PhoneId& id, std::uint16_t kind, const std::string& name) {
    Bytes m = withHeader(type::kPhoneInfo, kPhoneInfoBytes);
    std::memcpy(m.data() + 4, id.data(), id.size());
    putU16(m.data() + 20, kind);
    putName(m.data() + 24, name);
    return m;
}

Bytes hello(bool hevc, const std::vector<VideoFormat>& formats) {
    Bytes m = withHeader(type::kHello, 12 + 12 * formats.size());
    m[6] = hevc ? 1 : 0;
    putU32(m.data() + 8, std::uint32_t(formats.size()));
    std::uint8_t* p = m.data() + 12;
    for (const VideoFormat& f : formats) {
        putU32(p, f.width);
        putU32(p + 4, f.height);
        putF32(p + 8, f.fps);
        p += 12;
    }
    return m;
}

Bytes shortHello(bool hevc, std::uint32_t claimedCount) {
    // Room for one entry, but a count that claims many more.
    Bytes m = hello(hevc, {VideoFormat{640, 480, 30.0f}});
    putU32(m.data() + 8, claimedCount);
    return m;
}

Bytes passcodeChallenge(std::uint64_t challenge) {
    Bytes m = withHeader(type::kPasscode, 16);
    putU64(m.data() + 8, challenge);
    return m;
}

Bytes videoPacket(float timestamp, const std::uint8_t* data, std::size_t size) {
    Bytes m = withHeader(type::kVideoPacket, 8 + size);
    putF32(m.data() + 4, timestamp);
    if (size) std::memcpy(m.data() + 8, data, size);
    return m;
}

Bytes audioPacket(const std::uint8_t* data, std::size_t size) {
    Bytes m = withHeader(type::kAudioPacket, 8 + size);
    if (size) std::memcpy(m.data() + 8, data, size);
    return m;
}

Bytes words(std::uint8_t type, const std::vector<std::uint32_t>& values) {
    Bytes m = withHeader(type, 4 + 4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) putU32(m.data() + 4 + 4 * i, values[i]);
    return m;
}

Bytes nameList(std::uint32_t value, const std::vector<std::string>& names) {
    Bytes m = withHeader(type::kNotice24, 12 + kNameBytes * names.size());
    putU32(m.data() + 4, std::uint32_t(names.size()));
    putU32(m.data() + 8, value);
    for (std::size_t i = 0; i < names.size(); ++i) putName(m.data() + 12 + kNameBytes * i, names[i]);
    return m;
}

}  // namespace lumox::phone
