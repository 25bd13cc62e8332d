/*
 * Checks the small building blocks that messages and phone identities rest on, each in isolation
 * and without an engine or link. The expected values fix byte order, field widths and bounds
 * behaviour, so a change that breaks one of them alters what is exchanged or how a phone is
 * recognised. The clock test alone checks relations instead of exact values.
 */
#include <gtest/gtest.h>

#include "common/message_header.h"
#include "common/phone_id.h"
#include "platform/process_clock.h"
#include "common/wire.h"
#include "engine/passcode_hash.h"

namespace lumox {
namespace {

// Bytes not given keep their initial zero; head must not be longer than the id, as the loop does
// not check.
PhoneId idStartingWith(std::initializer_list<std::uint8_t> head) {
    PhoneId id;
    std::size_t i = 0;
    for (auto b : head) id.bytes[i++] = b;
    return id;
}

TEST(PhoneIdTest, IdTextIsTheSignedFirstWord) {
    struct Case {
        std::initializer_list<std::uint8_t> head;
        const char* text;
    };
    for (const Case& c : {Case{{0x2A, 0, 0, 0}, "42"}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
                          Case{{0x2A, 0, 0, 1}, "16777258"}, Case{{0, 0, 0, 0x80}, "-2147483648"}, Case{{}, "0"}}) {
        EXPECT_EQ(idStartingWith(c.head).idText(), c.text);
    }
}

// A small first byte is not enough: 4 with zeros behind it is reserved, but any other byte set,
// even the last, makes the id ordinary.
TEST(PhoneIdTest, ReservedIds) {
    EXPECT_TRUE(idStartingWith({}).isReserved());
    EXPECT_TRUE(idStartingWith({4}).isReserved());
    EXPECT_FALSE(idStartingWith({5}).isReserved());
    EXPECT_FALSE(idStartingWith({1, 1}).isReserved());
    PhoneId tail;
    tail.bytes[15] = 1;
    EXPECT_FALSE(tail.isReserved());
}

TEST(MessageHeaderTest, PacksTypeAndLength) {
    EXPECT_EQ(makeHeader(0x17, 16), 0x17000010u);
    EXPECT_EQ(headerType(0x1100000Cu), 0x11u);
    EXPECT_EQ(headerLength(0x1100000Cu), 12u);
    // The largest length must survive the round trip without spilling into the type in the top
    // byte.
    EXPECT_EQ(headerLength(makeHeader(1, kMaxMessageSize)), kMaxMessageSize);
}

TEST(WireReaderTest, RefusesToReadPastTheBuffer) {
    const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    wire::Reader reader(bytes, sizeof bytes);
    std::uint32_t word = 0xDEADBEEF;
    EXPECT_TRUE(reader.u32(2, word));
    EXPECT_EQ(word, 0x06050403u);
    word = 0xDEADBEEF;
    // Four bytes from offset 3 would need a seventh byte; the failed read must leave the output
    // untouched.
    EXPECT_FALSE(reader.u32(3, word));
    EXPECT_EQ(word, 0xDEADBEEFu);
    std::uint64_t wide;
    EXPECT_FALSE(reader.u64(0, wide));
    EXPECT_FALSE(reader.has(SIZE_MAX, 2));  // no overflow in the bounds check
    std::string text;
    EXPECT_TRUE(reader.text(0, 6, text));
    EXPECT_EQ(text.size(), 6u);  // no NUL inside the field: the whole field
    EXPECT_FALSE(reader.text(1, 6, text));
}

TEST(WireWriterTest, TextFieldsAreTruncatedAndTerminated) {
    wire::Writer writer;
    writer.text(std::string(300, 'a'), 256);
    ASSERT_EQ(writer.size(), 256u);
    EXPECT_EQ(writer.data()[254], 'a');
    EXPECT_EQ(writer.data()[255], 0);
}

// Plain ASCII has the high bit clear, so only bytes from 0x80 up reveal the sign extension.
TEST(PasscodeHashTest, SignExtendsHighBytes) {
    EXPECT_EQ(PasscodeHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(PasscodeHash("a"), 0xaf63dc4c8601ec8cull);  // published FNV-1a
    EXPECT_EQ(PasscodeHash("foobar"), 0x85944171f73967e8ull);
    // 0x80 sign-extends to 0xFFFFFFFFFFFFFF80 before the exclusive-or.
    const std::uint64_t expected = (0xcbf29ce484222325ull ^ 0xFFFFFFFFFFFFFF80ull) * 0x100000001b3ull;
    EXPECT_EQ(PasscodeHash("\x80"), expected);
    EXPECT_NE(PasscodeHash("\xff"), (0xcbf29ce484222325ull ^ 0xFFull) * 0x100000001b3ull);
}

TEST(ProcessClockTest, IsMonotonic) {
    const double a = ProcessClock::now();
    const double b = ProcessClock::now();
    // Two readings may be equal, so only going backwards fails.
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}

}  // namespace
}  // namespace lumox
