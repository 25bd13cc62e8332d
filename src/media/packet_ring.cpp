/*
 * Copies bytes through a fixed circular block, splitting a copy in two where it crosses the end.
 * The used count tells a full ring from an empty one, since the offsets are equal in both.
 */
#include "media/packet_ring.h"

#include <cstring>

namespace lumox {

PacketRing::PacketRing(std::uint32_t capacity) : block_(capacity), capacity_(std::uint32_t(block_.size())) {}

void PacketRing::release() {
    read_ = 0;
    write_ = 0;
    used_ = 0;
    block_.discard();
}

bool PacketRing::push(const std::uint8_t* bytes, std::uint32_t length) {
    if (length > freeBytes()) return false;
    if (length == 0) return true;
    const std::uint32_t tail = capacity_ - write_;
    if (length <= tail) {
        std::memcpy(block_.data() + write_, bytes, length);
        write_ += length;
        if (write_ == capacity_) write_ = 0;
    } else {
        std::memcpy(block_.data() + write_, bytes, tail);
        std::memcpy(block_.data(), bytes + tail, length - tail);
        // With capacity 10, write_ 8 and length 5, two bytes fill the tail, three go to the start
        // and write_ becomes 3.
        write_ = length - tail;
    }
    used_ += length;
    return true;
}

std::uint32_t PacketRing::pop(std::uint8_t* out, std::uint32_t size) {
    const std::uint32_t n = size < used_ ? size : used_;
    if (n == 0) return 0;
    const std::uint32_t tail = capacity_ - read_;
    if (n <= tail) {
        std::memcpy(out, block_.data() + read_, n);
        read_ += n;
        // Wrapping at once keeps the offset below the capacity, so the next tail is never zero.
        if (read_ == capacity_) read_ = 0;
    } else {
        std::memcpy(out, block_.data() + read_, tail);
        std::memcpy(out + tail, block_.data(), n - tail);
        read_ = n - tail;
    }
    used_ -= n;
    return n;
}

}  // namespace lumox
