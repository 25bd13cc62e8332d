// The bytes of every outbound message and the layout bounds of inbound ones.
#include "connection/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/wire.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each message type has its own array size N; turning them into vectors lets messages of different
// sizes share one table.
template <std::size_t N>
Bytes bytes(const msg::Message<N>& m) {
    return Bytes(m.begin(), m.end());
}

// Expected wire bytes written out word by word, little-endian.
Bytes words(std::initializer_list<std::uint32_t> values) {
    // The lowest byte goes first, without using the wire helpers, so a wrong byte order there
    // cannot cancel out: 0x04000004 becomes 04 00 00 04.
    Bytes out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}

// Floats are compared as their bit patterns, which makes the check exact even for values such as
// 0.1f that have no exact binary form.
std::uint32_t bits(float f) { return wire::floatToBits(f); }

// The first word of each row is the header: type in the top byte, total length including the
// header in the rest. 0x0B000018 is type 0x0B and 24 bytes, which is the six words listed. In
// PasscodeAnswer the 64-bit value starts at offset 8, low word first, after a zero word.
TEST(MessagesTest, OutboundMessagesHaveTheirExactBytes) {
    const struct {
        const char* name;
        Bytes built;
        Bytes expected;
    } table[] = {
        {"PingReply", bytes(msg::pingReply()), words({0x04000004})},
        {"FrameTiming", bytes(msg::frameTiming(1.5f, 0.25f, -2.0f)),
         words({0x09000010, bits(1.5f), bits(0.25f), bits(-2.0f)})},
        {"VideoFormatRequest", bytes(msg::videoFormatRequest(msg::kCodecHevc, 1920, 1080, 29.97f)),
         words({0x0B000018, 1, 2, 1920, 1080, bits(29.97f)})},
        {"ControlEvent", bytes(msg::controlEvent(4, 0xFFFFFFFE)), words({0x1000000C, 4, 0xFFFFFFFE})},
        {"EngineVersion", bytes(msg::engineVersion(12, 15)), words({0x1100000C, 12, 15})},
        {"FocusPoint", bytes(msg::focusPoint(0.5f, 0.75f, 0xFF)),
         words({0x12000010, bits(0.5f), bits(0.75f), 0xFF})},
        {"PasscodeAnswer", bytes(msg::passcodeAnswer(0x1122334455667788ull)),
         words({0x17000010, 0, 0x55667788, 0x11223344})},
        {"FocusDistance", bytes(msg::focusDistance(-1, 0.1f)), words({0x1900000C, 0xFFFFFFFF, bits(0.1f)})},
        {"InstanceStatus", bytes(msg::instanceStatus(4, 3, 1)), words({0x1A000010, 4, 3, 1})},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.built, row.expected);
    }
}

// The report has a fixed size whatever the text: 12 bytes of header and two words, then a 256-byte
// text field, 268 in all, which is the 0x10C in its header.
TEST(MessagesTest, DiagnosticReportTextIsBoundedAndPadded) {
    const auto report = msg::diagnosticReport(12, 15, "we:qc:75");
    ASSERT_EQ(report.size(), 268u);
    EXPECT_EQ(wire::loadU32(report.data()), 0x0C00010Cu);
    EXPECT_EQ(wire::loadU32(report.data() + 4), 12u);
    EXPECT_EQ(wire::loadU32(report.data() + 8), 15u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.data() + 12)), "we:qc:75");
    // "we:qc:75" takes 8 bytes, so everything from offset 20 on must be zero and no stale memory
    // goes out with the message.
    for (std::size_t i = 12 + 8; i < report.size(); ++i) ASSERT_EQ(report[i], 0) << i;

    const std::string longText(400, 'x');
    const auto truncated = msg::diagnosticReport(12, 15, longText.c_str());
    // 255 characters of the 400 fit, because the last byte of the field is kept for the NUL. A
    // reader can therefore treat the field as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(truncated.data() + 12)), std::string(255, 'x'));
    EXPECT_EQ(truncated.back(), 0);

    // A null text is accepted and gives an all-zero field, the same as an empty string would.
    const auto empty = msg::diagnosticReport(12, 15, nullptr);
    for (std::size_t i = 12; i < empty.size(); ++i) ASSERT_EQ(empty[i], 0) << i;
}

// Builds a zeroed message whose header agrees with its real size. The length must be at least 4,
// since the header is written without a check.
Bytes inbound(std::uint8_t type, std::size_t length) {
    Bytes m(length, 0);
    wire::storeU32(m.data(), (std::uint32_t(type) << 24) | std::uint32_t(length));
    return m;
}

// A message has to reach the minimum for its type, and its header must agree with the size
// received. Types whose minimum is 4 need no more than the header.
TEST(MessagesTest, InboundLayoutBounds) {
    const struct {
        std::uint8_t type;
        std::size_t minimum;
    } fixed[] = {{0x01, 280}, {0x02, 4},  {0x03, 4},  {0x05, 4},  {0x07, 8},  {0x08, 8},  {0x0A, 12},
                 {0x10, 12},  {0x13, 20}, {0x14, 20}, {0x15, 20}, {0x16, 20}, {0x17, 16}, {0x18, 12},
                 {0x19, 12},  {0x00, 4},  {0x09, 4},  {0x1A, 4},  {0xFF, 4}};
    for (const auto& row : fixed) {
        SCOPED_TRACE(int(row.type));
        EXPECT_EQ(msg::minimumInboundLength(row.type), row.minimum);
        const Bytes exact = inbound(row.type, row.minimum);
        EXPECT_TRUE(msg::inboundLayoutFits(exact.data(), exact.size()));
        // Extra bytes at the end are accepted as long as the header counts them too.
        const Bytes longer = inbound(row.type, row.minimum + 3);
        EXPECT_TRUE(msg::inboundLayoutFits(longer.data(), longer.size()));
        // A minimum of 4 is the header itself, and inbound() cannot build anything shorter.
        if (row.minimum > 4) {
            const Bytes shorter = inbound(row.type, row.minimum - 1);
            EXPECT_FALSE(msg::inboundLayoutFits(shorter.data(), shorter.size()));
        }
    }

    // Counted layouts: Hello (count at 8, 12-byte entries), 0x18 (count at 4,
    // 256-byte strings).
    const struct {
        // The count must be checked against the bytes present before it is multiplied. Two Hello
        // entries need 12 + 2 * 12 = 36 bytes, so 35 fails. If 12 * 0x15555556 wrapped to 8, the
        // need would look like 20 bytes and 36 would pass.
        std::uint8_t type;
        std::size_t countOffset;
        std::uint32_t count;
        std::size_t length;
        bool fits;
    } counted[] = {
        {0x0A, 8, 2, 36, true},           {0x0A, 8, 2, 35, false},
        {0x0A, 8, 3, 36, false},          {0x0A, 8, 0x15555556, 36, false},  // 12 * count wraps to 8 in 32 bits
        {0x18, 4, 1, 268, true},          {0x18, 4, 2, 268, false},
        {0x18, 4, 0x01000000, 12, false},  // 256 * count wraps to 0 in 32 bits
    };
    for (const auto& row : counted) {
        SCOPED_TRACE(std::to_string(row.type) + " count " + std::to_string(row.count));
        Bytes m = inbound(row.type, row.length);
        // Written after the header, so the message keeps a consistent length and the count alone
        // decides the result.
        wire::storeU32(m.data() + row.countOffset, row.count);
        EXPECT_EQ(msg::inboundLayoutFits(m.data(), m.size()), row.fits);
    }

    // Type 0x03 needs just 4 bytes, so a size of 4 meets its minimum; the call fails because the
    // header and the size disagree.
    Bytes mismatch = inbound(0x03, 8);
    EXPECT_FALSE(msg::inboundLayoutFits(mismatch.data(), 4));  // header says 8
    EXPECT_FALSE(msg::inboundLayoutFits(mismatch.data(), 3));
    EXPECT_FALSE(msg::inboundLayoutFits(nullptr, 0));
}

// Each reader is given distinct values at known offsets, and those that take a size are also given
// one that is too small. Signed fields get values with the top bit set to show that they come back
// negative.
TEST(MessagesTest, InboundReadersTakeTheirFields) {
    Bytes hello = inbound(msg::kHello, 12 + 2 * 12 + 5);  // two whole entries and part of a third
    wire::storeU32(hello.data() + 8, 3);
    // The bound stops before the third entry, which would end at byte 48 of a 41-byte message.
    for (std::uint32_t i = 0; i < 3 && 12 + i * 12 + 12 <= hello.size(); ++i) {
        wire::storeU32(hello.data() + 12 + i * 12, 640 * (i + 1));
        wire::storeU32(hello.data() + 16 + i * 12, 480 * (i + 1));
        wire::storeU32(hello.data() + 20 + i * 12, bits(30.0f * float(i + 1)));
    }
    const auto formats = msg::helloFormats(hello.data(), hello.size());
    // The count says 3, but the reader returns the two entries that are wholly inside the message
    // and drops the cut one.
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[1].width, 1280u);
    EXPECT_EQ(formats[1].height, 960u);
    EXPECT_EQ(formats[1].fps, 60.0f);
    // With a size of 12 there is no room for an entry, so the list is empty although the count
    // still says 3.
    EXPECT_TRUE(msg::helloFormats(hello.data(), 12).empty());
    EXPECT_FALSE(msg::helloWantsHevc(hello.data(), hello.size()));
    hello[6] = 0x03;
    EXPECT_TRUE(msg::helloWantsHevc(hello.data(), hello.size()));
    // Byte 6 lies outside a 6-byte message, so the answer is no even though the buffer holds 0x03
    // there.
    EXPECT_FALSE(msg::helloWantsHevc(hello.data(), 6));
    hello[6] = 0x02;
    // 0x02 is not enough: of the values tried in this byte, 0x03 alone counts as asking for HEVC.
    EXPECT_FALSE(msg::helloWantsHevc(hello.data(), hello.size()));

    Bytes video = inbound(msg::kVideoPacket, 12);
    wire::storeU32(video.data() + 4, bits(2.5f));
    EXPECT_EQ(msg::messageType(video.data()), msg::kVideoPacket);
    // The stamp is read as raw bits, so the comparison does not depend on float rules.
    EXPECT_EQ(msg::videoPacketStampBits(video.data()), bits(2.5f));

    Bytes challenge = inbound(msg::kPasscodeChallenge, 16);
    // The 64-bit value starts at offset 8 and fills the message up to its 16-byte minimum; the
    // word at offset 4 is left zero.
    wire::storeU64(challenge.data() + 8, 0x0102030405060708ull);
    EXPECT_EQ(msg::passcodeChallenge(challenge.data()), 0x0102030405060708ull);

    Bytes notice16 = inbound(msg::kNotice16, 12);
    wire::storeU32(notice16.data() + 4, 0xFFFFFFFF);
    wire::storeU32(notice16.data() + 8, 7);
    EXPECT_EQ(msg::notice16(notice16.data()).a, -1);
    EXPECT_EQ(msg::notice16(notice16.data()).b, 7);

    Bytes words = inbound(msg::kNotice19, 20);
    for (std::uint32_t i = 0; i < 4; ++i) wire::storeU32(words.data() + 4 + 4 * i, 10 + i);
    std::uint32_t w[4] = {};
    ASSERT_TRUE(msg::noticeWords(words.data(), words.size(), w));
    EXPECT_EQ(w[0], 10u);
    EXPECT_EQ(w[3], 13u);
    // The fourth word ends at byte 20, so a size of 19 must be refused rather than read one byte
    // too far.
    EXPECT_FALSE(msg::noticeWords(words.data(), 19, w));

    Bytes notice25 = inbound(msg::kNotice25, 12);
    wire::storeU32(notice25.data() + 4, 0xFFFFFFFE);
    wire::storeU32(notice25.data() + 8, bits(0.5f));
    std::int32_t word = 0;
    float value = 0;
    ASSERT_TRUE(msg::readNotice25(notice25.data(), notice25.size(), word, value));
    EXPECT_EQ(word, -2);
    EXPECT_EQ(value, 0.5f);
    // The float occupies bytes 8 to 11, so 11 bytes cut off its last one.
    EXPECT_FALSE(msg::readNotice25(notice25.data(), 11, word, value));
}

// The name count sits at offset 4, a value at 8, and the 256-byte name fields start at 12. Two
// names make 12 + 512 = 524 bytes.
TEST(MessagesTest, Notice24NamesAreBoundedByTheMessage) {
    Bytes m = inbound(msg::kNotice24, 12 + 2 * 256);
    wire::storeU32(m.data() + 4, 2);
    wire::storeU32(m.data() + 8, 99);
    std::memcpy(m.data() + 12, "front", 5);
    // This field ends exactly where the message does. A reader that looked for a NUL without a
    // limit would run off the end of the buffer.
    std::memset(m.data() + 12 + 256, 'z', 256);  // no NUL: the whole field
    msg::Notice24 notice;
    ASSERT_TRUE(msg::readNotice24(m.data(), m.size(), notice));
    EXPECT_EQ(notice.value, 99u);
    ASSERT_EQ(notice.names.size(), 2u);
    EXPECT_EQ(notice.names[0], "front");
    EXPECT_EQ(notice.names[1], std::string(256, 'z'));
    EXPECT_FALSE(msg::readNotice24(m.data(), m.size() - 1, notice));
    // In 32 bits, 256 * 0xFFFFFFFF wraps, so the count has to be held against the message size
    // without relying on that product.
    wire::storeU32(m.data() + 4, 0xFFFFFFFF);
    EXPECT_FALSE(msg::readNotice24(m.data(), m.size(), notice));
    EXPECT_FALSE(msg::readNotice24(m.data(), 11, notice));
}

// The kind is a 16-bit little-endian value: 3 and 1 read as 0x103. Clearing must zero both bytes
// and leave the 0x41 right behind them alone.
TEST(MessagesTest, PhoneInfoKindIsCleared) {
    Bytes info = inbound(msg::kPhoneInfo, msg::kPhoneInfoSize);
    info[msg::kPhoneInfoKindOffset] = 3;
    info[msg::kPhoneInfoKindOffset + 1] = 1;
    info[msg::kPhoneInfoKindOffset + 2] = 0x41;
    EXPECT_EQ(msg::phoneInfoKind(info.data()), 0x103);
    msg::clearPhoneInfoKind(info.data());
    EXPECT_EQ(msg::phoneInfoKind(info.data()), 0);
    EXPECT_EQ(info[msg::kPhoneInfoKindOffset + 2], 0x41);
}

}  // namespace
}  // namespace lumox
