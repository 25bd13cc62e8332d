// Fuzzes the message framer in process against a plain reading of the stream:
// the messages it cuts, where it stops, and that no receive is ever offered
// room past the current message.
//
// Input: byte 0 picks how a header shorter than itself is taken (bit 0 set:
// a message of the header alone; clear: the stream cannot be cut), byte 1 the
// segment size (0: the whole rest at once), the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/message_framer.h"
#include "corpus_guard.h"

namespace {

using namespace lumox;
using State = MessageFramer::State;

[[noreturn]] void fail() { __builtin_trap(); }

struct Cut {
    std::vector<std::size_t> lengths;
    State end = State::kPartial;
    std::size_t taken = 0;  // the bytes of whole messages and of the last header looked at
};

// The stream as the rules read it, message by message.
Cut reference(const std::uint8_t* stream, std::size_t size, bool headerOnly) {
    Cut cut;
    std::size_t at = 0;
    while (size - at >= kHeaderSize) {
        std::size_t length = headerLength(wire::loadU32(stream + at));
        if (length < kHeaderSize) {
            if (!headerOnly) {
                cut.end = State::kTooShort;
                cut.taken = at + kHeaderSize;
                return cut;
            }
            length = kHeaderSize;
        }
        if (length > kMaxMessageSize) {
            cut.end = State::kTooLong;
            cut.taken = at + kHeaderSize;
            return cut;
        }
        if (size - at < length) break;
        cut.lengths.push_back(length);
        at += length;
    }
    cut.taken = size;
    return cut;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool headerOnly = (data[0] & 1) != 0;
    const std::uint8_t* stream = data + 2;
    const std::size_t streamSize = size - 2;
    const std::size_t segment = data[1] == 0 ? std::max<std::size_t>(streamSize, 1) : data[1];

    MessageFramer framer(headerOnly ? MessageFramer::ShortLength::kHeaderOnly
                                    : MessageFramer::ShortLength::kUnframable);
    if (!framer.allocate()) std::abort();

    Cut got;
    std::size_t at = 0;
    std::size_t segmentLeft = segment;
    while (at < streamSize && framer.state() == State::kPartial) {
        if (segmentLeft == 0) segmentLeft = segment;
        const std::size_t room = framer.receiveRoom();
        if (room == 0 || framer.held() + room > MessageFramer::kCapacity) fail();
        if (framer.held() < kHeaderSize && framer.held() + room != kHeaderSize) fail();
        const std::size_t n = std::min({room, segmentLeft, streamSize - at});
        std::memcpy(framer.receiveSpace(), stream + at, n);
        at += n;
        segmentLeft -= n;
        if (framer.add(n) != State::kWhole) continue;
        const std::size_t length = framer.messageLength();
        const std::size_t start = at - length;
        if (length < kHeaderSize || length > kMaxMessageSize) fail();
        if (std::memcmp(framer.message(), stream + start, length) != 0) fail();
        got.lengths.push_back(length);
        framer.next();
        if (framer.held() != 0 || framer.state() != State::kPartial) fail();
    }
    got.end = framer.state();
    got.taken = at;
    if (got.end != State::kPartial) {
        // A stream that cannot be cut takes nothing more.
        if (framer.receiveRoom() != 0 || framer.held() != kHeaderSize) fail();
        framer.add(1);
        if (framer.state() != got.end || framer.held() != kHeaderSize) fail();
    }

    const Cut expected = reference(stream, streamSize, headerOnly);
    if (got.lengths != expected.lengths || got.end != expected.end || got.taken != expected.taken) fail();
    return 0;
}
