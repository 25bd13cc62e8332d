/*
 * Assembles each message in two stages: target() first asks for the header, then for the length
 * that header announces. The receiver calls allocate() once, add() after each receive, and next()
 * when done with a whole message. The too-short and too-long states stay until allocate() runs
 * again, as add() and next() leave them alone.
 */
#include "connection/message_framer.h"

#include <new>

#include "common/wire.h"

namespace lumox {

bool MessageFramer::allocate() {
    buffer_.reset(new (std::nothrow) std::uint8_t[kCapacity]);
    held_ = 0;
    state_ = State::kPartial;
    return buffer_ != nullptr;
}

std::uint32_t MessageFramer::header() const { return wire::loadU32(buffer_.get()); }

std::size_t MessageFramer::target() const {
    if (held_ < kHeaderSize) return kHeaderSize;
    const std::size_t length = headerLength(header());
    // Reached with a short length under kHeaderOnly: an announced 0 still needs the header's
    // bytes.
    return length < kHeaderSize ? kHeaderSize : length;
}

MessageFramer::State MessageFramer::add(std::size_t count) {
    if (state_ != State::kPartial) return state_;
    const std::size_t room = receiveRoom();
    held_ += count < room ? count : room;
    if (held_ < kHeaderSize) return state_;
    const std::size_t length = headerLength(header());
    if (length < kHeaderSize && shortLength_ == ShortLength::kUnframable)
        state_ = State::kTooShort;
    else if (length > kCapacity)
        state_ = State::kTooLong;
    else if (held_ >= target())
        state_ = State::kWhole;
    return state_;
}

void MessageFramer::next() {
    if (state_ != State::kWhole) return;
    held_ = 0;
    state_ = State::kPartial;
}

}  // namespace lumox
