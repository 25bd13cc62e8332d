#pragma once

// Splits the engine's byte stream into whole control messages. A message's
// declared length must lie in [4, 4,000,000]; anything else is a framing error
// after which the stream cannot be trusted any more.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumox::phone {

class FrameReader {
public:
    enum class Result { kMessage, kNeedMore, kBadLength };

    void feed(const std::uint8_t* data, std::size_t size);

    // kMessage: `message` holds the next whole message (header included).
    // kBadLength: `badLength` holds the declared length that was rejected.
    Result next(std::vector<std::uint8_t>& message, std::uint32_t& badLength);

    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

}  // namespace lumox::phone
