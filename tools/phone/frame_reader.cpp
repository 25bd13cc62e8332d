/*
 * Collects stream bytes in feed() and hands out one message per next() call, so a caller repeats
 * next() until it returns kNeedMore. Consumed bytes are only skipped through start_ and are erased
 * on a later feed().
 */
#include "frame_reader.h"

#include "byte_order.h"
#include "messages.h"

namespace lumox::phone {

void FrameReader::feed(const std::uint8_t* data, std::size_t size) {
    // Drop consumed bytes before growing, so the buffer stays near one message.
    if (start_ > 0 && (start_ == buffer_.size() || start_ > (1u << 16))) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Result FrameReader::next(std::vector<std::uint8_t>& message, std::uint32_t& badLength) {
    std::size_t available = buffer_.size() - start_;
    if (available < kHeaderSize) return Result::kNeedMore;
    std::uint32_t length = headerLength(getU32(buffer_.data() + start_));
    if (length < kHeaderSize || length > kMaxMessageSize) {
        // Nothing is consumed here, so further calls keep returning kBadLength.
        badLength = length;
        return Result::kBadLength;
    }
    if (available < length) return Result::kNeedMore;
    const std::uint8_t* begin = buffer_.data() + start_;
    message.assign(begin, begin + length);
    start_ += length;
    return Result::kMessage;
}

}  // namespace lumox::phone
