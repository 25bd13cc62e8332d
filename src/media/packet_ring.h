#pragma once

#include <cstdint>

#include "platform/zeroed_pages.h"

namespace lumox {

// A fixed block of bytes used as a first-in first-out ring: packets are copied
// in at the write offset and taken out at the read offset, wrapping around the
// end of the block. The block comes straight from the system, so only the
// part packets have passed through is resident, and release() gives it back.
// Not locked; the owner serialises access.
class PacketRing {
public:
    // Maps the block once; valid() is false when that failed.
    explicit PacketRing(std::uint32_t capacity);

    bool valid() const { return block_.data() != nullptr; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t used() const { return used_; }
    std::uint32_t freeBytes() const { return capacity_ - used_; }
    std::uint32_t readOffset() const { return read_; }
    std::uint32_t writeOffset() const { return write_; }

    // Copies length bytes in; false (nothing copied) when they do not fit.
    bool push(const std::uint8_t* bytes, std::uint32_t length);

    // Copies the smaller of size and used() bytes out to `out`, contiguous even
    // when they wrap around the end of the block; returns the count.
    std::uint32_t pop(std::uint8_t* out, std::uint32_t size);

    // Drops what it holds and gives the block's pages back to the system;
    // the ring stays usable, empty, with both offsets at 0.
    void release();

private:
    platform::ZeroedPages block_;
    std::uint32_t capacity_;
    std::uint32_t read_ = 0;
    std::uint32_t write_ = 0;
    std::uint32_t used_ = 0;
};

}  // namespace lumox
