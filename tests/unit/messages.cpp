// The bytes of every outbound message and the layout bounds of inbound ones.
#include "connection/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes bytes(const msg::Message<N>& m) {
    return Bytes(m.begin(), m.end());
}

// Expected wire bytes written out word by word, little-endian.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}

std::uint32_t bits(float f) { return wire::floatToBits(f); }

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

TEST(MessagesTest, DiagnosticReportTextIsBoundedAndPadded) {
    const auto report = msg::diagnosticReport(12, 15, "we:qc:75");
    ASSERT_EQ(report.size(), 268u);
    EXPECT_EQ(wire::loadU32(report.data()), 0x0C00010Cu);
    EXPECT_EQ(wire::loadU32(report.data() + 4), 12u);
    EXPECT_EQ(wire::loadU32(report.data() + 8), 15u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.data() + 12)), "we:qc:75");
    for (std::size_t i = 12 + 8; i < report.size(); ++i) ASSERT_EQ(report[i], 0) << i;

    const std::string longText(400, 'x');
    const auto truncated = msg::diagnosticReport(12, 15, longText.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(truncated.data() + 12)), std::string(255, 'x'));
    EXPECT_EQ(truncated.back(), 0);

    const auto empty = msg::diagnosticReport(12, 15, nullptr);
    for (std::size_t i = 12; i < empty.size(); ++i) ASSERT_EQ(empty[i], 0) << i;
}

Bytes inbound(std::uint8_t type, std::size_t length) {
    Bytes m(length, 0);
    wire::storeU32(m.data(), (std::uint32_t(type) << 24) | std::uint32_t(length));
    return m;
}

TEST(MessagesTest, InboundLayoutBounds) {
    const struct {
        std::uint8_t type;
        std::size_t minimum;
    } fixed[] = {{0x01, 280}, {0x02, 4}, {0x03, 4}, {0x05, 4}, {0x07, 8},  {0x08, 8},  {0x0A, 12},
                 {0x10, 12},  {0x13, 20}, {0x14, 20}, {0x15, 20}, {0x16, 20}, {0x17, 16}, {0x18, 12},
                 {0x19, 12},  {0x00, 4},  {0x09, 4},  {0x1A, 4},  {0xFF, 4}};
    for (const auto& row : fixed) {
        SCOPED_TRACE(int(row.type));
        EXPECT_EQ(msg::minimumInboundLength(row.type), row.minimum);
        const Bytes exact = inbound(row.type, row.minimum);
        EXPECT_TRUE(msg::inboundLayoutFits(exact.data(), exact.size()));
        const Bytes longer = inbound(row.type, row.minimum + 3);
        EXPECT_TRUE(msg::inboundLayoutFits(longer.data(), longer.size()));
        if (row.minimum > 4) {
            const Bytes shorter = inbound(row.type, row.minimum - 1);
            EXPECT_FALSE(msg::inboundLayoutFits(shorter.data(), shorter.size()));
        }
    }

    // Counted layouts: Hello (count at 8, 12-byte entries), 0x18 (count at 4,
    // 256-byte strings).
    const struct {
        std::uint8_t type;
        std::size_t countOffset;
        std::uint32_t count;
        std::size_t length;
        bool fits;
    } counted[] = {
        {0x0A, 8, 2, 36, true},         {0x0A, 8, 2, 35, false}, {0x0A, 8, 3, 36, false},
        {0x0A, 8, 0x15555556, 36, false},  // 12 * count wraps to 8 in 32 bits
        {0x18, 4, 1, 268, true},        {0x18, 4, 2, 268, false},
        {0x18, 4, 0x01000000, 12, false},  // 256 * count wraps to 0 in 32 bits
    };
    for (const auto& row : counted) {
        SCOPED_TRACE(std::to_string(row.type) + " count " + std::to_string(row.count));
        Bytes m = inbound(row.type, row.length);
        wire::storeU32(m.data() + row.countOffset, row.count);
        EXPECT_EQ(msg::inboundLayoutFits(m.data(), m.size()), row.fits);
    }

    Bytes mismatch = inbound(0x03, 8);
    EXPECT_FALSE(msg::inboundLayoutFits(mismatch.data(), 4));  // header says 8
    EXPECT_FALSE(msg::inboundLayoutFits(mismatch.data(), 3));
    EXPECT_FALSE(msg::inboundLayoutFits(nullptr, 0));
}

}  // namespace
}  // namespace lumox
