// The framer that cuts a link's byte stream into messages: reassembly over any
// split of the stream, and the bounds of the header's length.
#include "connection/message_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using State = MessageFramer::State;
using ShortLength = MessageFramer::ShortLength;

// A message whose header says `length` (which may differ from the bytes it
// has) and whose body counts up from `seed`.
Bytes message(std::uint8_t type, std::uint32_t length, std::size_t size, std::uint8_t seed = 0) {
    // A size under four still yields the four header bytes, so the header store below has room
    // whatever the caller asks for.
    Bytes m(std::max<std::size_t>(size, kHeaderSize), 0);
    wire::storeU32(m.data(), makeHeader(type, length));
    // Body bytes depend on their position and on the seed, so a byte lost, repeated or shifted
    // during reassembly changes the comparison. Values wrap at 256: with seed 3, byte 253 is 0
    // again.
    for (std::size_t i = kHeaderSize; i < m.size(); ++i) m[i] = std::uint8_t(seed + i);
    return m;
}
// The type doubles as the seed, so two messages of different types differ in their bodies too and
// a mix-up between neighbours shows.
Bytes message(std::uint8_t type, std::uint32_t length) { return message(type, length, length, type); }

// What a run of feed() leaves behind: copies of the whole messages in order, the framer's last
// state, and how much of the stream it refused.
struct Outcome {
    std::vector<Bytes> messages;
    State end = State::kPartial;
    std::size_t unused = 0;  // stream bytes never taken
};

// Feeds the stream in segments of the given sizes (the last repeats), as a
// link does: each receive asks for at most the room and gets at most what the
// segment still has; a segment's rest comes with the next receive.
Outcome feed(MessageFramer& framer, const Bytes& stream, const std::vector<std::size_t>& segments) {
    Outcome out;
    std::size_t at = 0;
    std::size_t segment = 0;
    // The list must not be empty, and its last size must not be 0: that size repeats, and a
    // repeated 0 would feed nothing and keep the loop going for good.
    std::size_t segmentLeft = segments.front();
    while (at < stream.size()) {
        if (segmentLeft == 0) {
            segment = std::min(segment + 1, segments.size() - 1);
            segmentLeft = segments[segment];
        }
        const std::size_t room = framer.receiveRoom();
        // Whole messages are released by next() further down, so no room here means a header the
        // framer cannot cut. Without the break, n would stay 0 and the loop would not end.
        if (room == 0) break;
        // The room usually ends a receive before the segment does. With a 7-byte segment over a
        // 4-byte message and a 5-byte one, the first receive takes 4 bytes, and the remaining 3
        // start the next header.
        const std::size_t n = std::min({room, segmentLeft, stream.size() - at});
        std::memcpy(framer.receiveSpace(), stream.data() + at, n);
        at += n;
        segmentLeft -= n;
        if (framer.add(n) == State::kWhole) {
            // The copy has to come before next(), because the framer reuses the same buffer space
            // for the following message.
            out.messages.emplace_back(framer.message(), framer.message() + framer.messageLength());
            framer.next();
        }
    }
    out.end = framer.state();
    // Stays 0 unless the loop broke off early, so it counts the bytes behind a header that stopped
    // the stream.
    out.unused = stream.size() - at;
    return out;
}

// One stream of five messages, 1348 bytes in all, is cut in seven ways and must come out the same
// each time. The lengths include the smallest, 4, which is a header without a body.
TEST(MessageFramerTest, ReassemblesMessagesOverEverySplitOfTheStream) {
    const std::vector<Bytes> messages = {message(1, 4), message(2, 5), message(3, 300), message(4, 8),
                                         message(5, 1031)};
    Bytes stream;
    for (const Bytes& m : messages) stream.insert(stream.end(), m.begin(), m.end());

    // The sizes are worked out against the lengths 4, 5, 300, 8 and 1031. In {3, 1, 4, 300, 1, 7},
    // the 300 bytes are the last byte of the second message and 299 of the third, the 1 completes
    // it, and 7 stops one short of the end of the fourth.
    const struct {
        const char* name;
        std::vector<std::size_t> segments;
    } splits[] = {
        {"all at once", {stream.size()}},
        {"byte by byte", {1}},
        {"header cut after 1, 2 and 3 bytes", {1, 1, 1, 2, 2, 2, 3, 3, 3}},
        {"cut right after each header", {4, 4, 1, 4, 296, 4, 4, 4}},
        {"cut one byte before each end", {3, 1, 4, 300, 1, 7}},
        {"segments across message ends", {7, 13, 250, 1000}},
        {"odd sizes", {3, 5, 17, 64}},
    };
    // No header here gives a length under 4, so the two policies for short lengths must not differ
    // on this stream.
    for (const auto shortLength : {ShortLength::kUnframable, ShortLength::kHeaderOnly}) {
        for (const auto& split : splits) {
            SCOPED_TRACE(split.name);
            MessageFramer framer(shortLength);
            ASSERT_TRUE(framer.allocate());
            const Outcome out = feed(framer, stream, split.segments);
            EXPECT_EQ(out.messages, messages);
            EXPECT_EQ(out.end, State::kPartial);
            // Together with kPartial this means the framer sits between messages with nothing left
            // over, rather than in the middle of one.
            EXPECT_EQ(framer.held(), 0u);
            EXPECT_EQ(out.unused, 0u);
        }
    }
}

// The room is what keeps bytes of the next message out of the buffer. It covers the rest of the
// header first, since the length is unknown until then, and afterwards the rest of the body: 4,
// then 2, then 10 - 4 = 6.
TEST(MessageFramerTest, RoomNeverReachesPastTheCurrentMessage) {
    MessageFramer framer(ShortLength::kUnframable);
    ASSERT_TRUE(framer.allocate());
    EXPECT_EQ(framer.receiveRoom(), kHeaderSize);
    const Bytes m = message(7, 10);
    std::memcpy(framer.receiveSpace(), m.data(), 2);
    EXPECT_EQ(framer.add(2), State::kPartial);
    EXPECT_EQ(framer.receiveRoom(), 2u);
    std::memcpy(framer.receiveSpace(), m.data() + 2, 2);
    EXPECT_EQ(framer.add(2), State::kPartial);
    EXPECT_EQ(framer.receiveRoom(), 6u);
    // More than the room reported received: only the room is taken.
    std::memcpy(framer.receiveSpace(), m.data() + 4, 6);
    // The add() call claims 50 bytes where 6 were asked for. Counting them all would put the fill
    // level past the message's end.
    EXPECT_EQ(framer.add(50), State::kWhole);
    EXPECT_EQ(framer.messageLength(), 10u);
    // A whole message blocks further receives until next() releases it.
    EXPECT_EQ(framer.receiveRoom(), 0u);
    EXPECT_EQ(Bytes(framer.message(), framer.message() + 10), m);
    framer.next();
    EXPECT_EQ(framer.receiveRoom(), kHeaderSize);
    // With nothing held, the write position is the start of the message again: each message is
    // built at the front of the buffer.
    EXPECT_EQ(framer.receiveSpace(), framer.message());
}

// Both ends of the length range. Below 4, kUnframable ends the stream while kHeaderOnly treats the
// message as its bare header; above kMaxMessageSize both refuse. 0xFFFFFF is the largest length
// that fits beside the type byte.
TEST(MessageFramerTest, HeaderLengthBounds) {
    const struct {
        std::uint32_t length;
        ShortLength shortLength;
        State state;              // once the header is whole
        std::size_t messageSize;  // for kWhole
    } cases[] = {
        {0, ShortLength::kUnframable, State::kTooShort, 0},
        {1, ShortLength::kUnframable, State::kTooShort, 0},
        {3, ShortLength::kUnframable, State::kTooShort, 0},
        {4, ShortLength::kUnframable, State::kWhole, 4},
        {0, ShortLength::kHeaderOnly, State::kWhole, 4},
        {3, ShortLength::kHeaderOnly, State::kWhole, 4},
        {4, ShortLength::kHeaderOnly, State::kWhole, 4},
        {kMaxMessageSize + 1, ShortLength::kUnframable, State::kTooLong, 0},
        {kMaxMessageSize + 1, ShortLength::kHeaderOnly, State::kTooLong, 0},
        {0xFFFFFF, ShortLength::kUnframable, State::kTooLong, 0},
        {0xFFFFFF, ShortLength::kHeaderOnly, State::kTooLong, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) +
                     (c.shortLength == ShortLength::kHeaderOnly ? " header only" : " unframable"));
        MessageFramer framer(c.shortLength);
        ASSERT_TRUE(framer.allocate());
        // Just the header is built, so the lengths that are too long need no body: the framer has
        // to decide from these four bytes.
        const Bytes header = message(9, c.length, kHeaderSize);
        std::memcpy(framer.receiveSpace(), header.data(), kHeaderSize);
        EXPECT_EQ(framer.add(kHeaderSize), c.state);
        // The header keeps the length as it was sent, even where kHeaderOnly frames a 0 or 3 as 4
        // bytes.
        EXPECT_EQ(headerLength(framer.header()), c.length);
        EXPECT_EQ(headerType(framer.header()), 9u);
        EXPECT_EQ(framer.held(), kHeaderSize);
        if (c.state == State::kWhole) {
            EXPECT_EQ(framer.messageLength(), c.messageSize);
            EXPECT_EQ(Bytes(framer.message(), framer.message() + framer.messageLength()), header);
            // The next message starts afresh.
            framer.next();
            const Bytes after = message(2, 8);
            // In segments of 3, the 8 bytes arrive as 3, 1, 2 and 2: the second segment is split
            // where the header ends.
            EXPECT_EQ(feed(framer, after, {3}).messages, std::vector<Bytes>{after});
            continue;
        }
        // A stream that cannot be cut takes no more bytes.
        EXPECT_EQ(framer.receiveRoom(), 0u);
        // The bad state is final: add() neither takes bytes nor changes it, and next() below does
        // not clear it. Going on would mean guessing where the next header starts.
        EXPECT_EQ(framer.add(5), c.state);
        EXPECT_EQ(framer.held(), kHeaderSize);
        framer.next();
        EXPECT_EQ(framer.state(), c.state);
    }
}

// Garbage after whole messages: those before it are delivered, the bad header
// stops the stream, and nothing after it is taken, however it is split.
TEST(MessageFramerTest, GarbageStopsTheStreamAfterTheMessagesBeforeIt) {
    const Bytes first = message(1, 6);
    const Bytes second = message(2, 9);
    // The header's low 24 bits are the length and its top byte the type, stored little-endian, so
    // 03 00 00 07 reads as type 7 with length 3.
    const struct {
        const char* name;
        Bytes garbage;
        State state;
    } cases[] = {
        {"length 0", {0x00, 0x00, 0x00, 0x05, 0xAA, 0xBB}, State::kTooShort},
        {"length 3", {0x03, 0x00, 0x00, 0x07, 0x01, 0x02, 0x03}, State::kTooShort},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, State::kTooLong},
        {"one past the largest", message(8, kMaxMessageSize + 1, 16), State::kTooLong},
    };
    for (const auto& c : cases) {
        // Segments of 1 split each header, 5 does not line up with the 6 and 9 byte messages, and
        // 64 holds the whole stream at once.
        for (const std::size_t segment : {std::size_t(1), std::size_t(5), std::size_t(64)}) {
            SCOPED_TRACE(std::string(c.name) + ", segments of " + std::to_string(segment));
            Bytes stream = first;
            stream.insert(stream.end(), second.begin(), second.end());
            stream.insert(stream.end(), c.garbage.begin(), c.garbage.end());
            MessageFramer framer(ShortLength::kUnframable);
            ASSERT_TRUE(framer.allocate());
            const Outcome out = feed(framer, stream, {segment});
            EXPECT_EQ(out.messages, (std::vector<Bytes>{first, second}));
            EXPECT_EQ(out.end, c.state);
            // The framer must read the bad header to judge it, so exactly those four bytes are
            // gone: of the 7 bytes in the "length 3" case, 3 remain.
            EXPECT_EQ(out.unused, c.garbage.size() - kHeaderSize);
        }
    }
}

// kMaxMessageSize itself is still allowed; one more byte is kTooLong in the tests above. The
// 4-byte message behind it shows that the framer recovers its room after the largest message.
TEST(MessageFramerTest, TheLargestMessageIsWhole) {
    MessageFramer framer(ShortLength::kUnframable);
    ASSERT_TRUE(framer.allocate());
    Bytes stream = message(8, kMaxMessageSize, kMaxMessageSize);
    const Bytes after = message(3, 4);
    stream.insert(stream.end(), after.begin(), after.end());
    const Outcome out = feed(framer, stream, {65536});
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[0].size(), std::size_t(kMaxMessageSize));
    // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of the largest
    // message.
    EXPECT_TRUE(out.messages[0] == Bytes(stream.begin(), stream.begin() + kMaxMessageSize));
    EXPECT_EQ(out.messages[1], after);
}

}  // namespace
}  // namespace lumox
