#pragma once

#include <cstdint>
#include <memory>

namespace lumox {

// A fixed block of bytes used as a first-in first-out ring: packets are copied
// in at the write offset and taken out at the read offset, wrapping around the
// end of the block. Not locked; the owner serialises access.
class PacketRing {
public:
    // Allocates the block once; valid() is false when that failed.
    explicit PacketRing(std::uint32_t capacity);

    bool valid() const { return data_ != nullptr; }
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

private:
    std::uint32_t capacity_;
    std::uint32_t read_ = 0;
    std::uint32_t write_ = 0;
    std::uint32_t used_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace lumox
