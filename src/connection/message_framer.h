#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/message_header.h"

namespace lumox {

// Cuts a received byte stream into whole control messages. Each message is
// assembled at the start of one fixed buffer of kMaxMessageSize bytes: the
// link receives into receiveSpace() at most receiveRoom() bytes, never past the
// current message, so each message starts at offset 0 and no byte of the next
// one is ever held. A header's length is checked as soon as the header is
// whole. One framer serves one connection, on the thread that receives.
class MessageFramer {
public:
    static constexpr std::size_t kCapacity = kMaxMessageSize;

    // What a header whose length is below the header's own size means.
    enum class ShortLength {
        kUnframable,  // the stream cannot be cut from here on: kTooShort
        kHeaderOnly,  // a message of the header alone, kHeaderSize bytes
    };

    enum class State {
        kPartial,   // the current message needs more bytes
        kWhole,     // message() is one whole message until next()
        kTooShort,  // the header's length is below kHeaderSize (kUnframable)
        kTooLong,   // the header's length is above kCapacity
    };

    explicit MessageFramer(ShortLength shortLength) : shortLength_(shortLength) {}

    MessageFramer(const MessageFramer&) = delete;
    MessageFramer& operator=(const MessageFramer&) = delete;

    // Allocates the buffer (without throwing); false when it cannot be had.
    // Nothing else may be called before it succeeded.
    bool allocate();

    State state() const { return state_; }

    // Where the next received bytes go and how many the current message still
    // lacks (0 unless the state is kPartial).
    std::uint8_t* receiveSpace() { return buffer_.get() + held_; }
    std::size_t receiveRoom() const { return state_ == State::kPartial ? target() - held_ : 0; }

    // Takes `count` bytes just received at receiveSpace(); any beyond the
    // room are not taken. Returns the new state.
    State add(std::size_t count);

    // The whole message (state kWhole).
    const std::uint8_t* message() const { return buffer_.get(); }
    std::size_t messageLength() const { return held_; }

    // The bytes of the current message held so far, and its header once
    // those are at least kHeaderSize.
    std::size_t held() const { return held_; }
    std::uint32_t header() const;

    // Drops the whole message; the next one starts at offset 0.
    void next();

private:
    // The bytes the current message needs in all, as far as known.
    std::size_t target() const;

    const ShortLength shortLength_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t held_ = 0;
    State state_ = State::kPartial;
};

}  // namespace lumox
