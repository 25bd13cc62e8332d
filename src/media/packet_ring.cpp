/*
 * Stores bytes in a circular block, splitting a copy in two where it crosses the end. The count of
 * used bytes, not the offsets, tells a full ring from an empty one, since the offsets are equal in
 * both cases.
 */
#include "media/packet_ring.h"

#include <cstring>
#include <new>

namespace lumox {

PacketRing::PacketRing(std::uint32_t capacity)
    : capacity_(capacity), data_(capacity ? new (std::nothrow) std::uint8_t[capacity] : nullptr) {
    // With no capacity, freeBytes() is 0 and push refuses anything but an empty packet.
    if (!data_) capacity_ = 0;
}

bool PacketRing::push(const std::uint8_t* bytes, std::uint32_t length) {
    if (length > freeBytes()) return false;
    if (length == 0) return true;
    const std::uint32_t tail = capacity_ - write_;
    if (length <= tail) {
        std::memcpy(data_.get() + write_, bytes, length);
        write_ += length;
        if (write_ == capacity_) write_ = 0;
    } else {
        // With capacity 10, write_ 8 and length 5, two bytes go to the end, three to the front,
        // and write_ becomes 3.
        std::memcpy(data_.get() + write_, bytes, tail);
        std::memcpy(data_.get(), bytes + tail, length - tail);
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
        std::memcpy(out, data_.get() + read_, n);
        read_ += n;
        if (read_ == capacity_) read_ = 0;
    } else {
        std::memcpy(out, data_.get() + read_, tail);
        std::memcpy(out + tail, data_.get(), n - tail);
        read_ = n - tail;
    }
    used_ -= n;
    return n;
}

}  // namespace lumox
