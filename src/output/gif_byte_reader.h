#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumox {

// A lenient little-endian reader over a GIF held in memory. Reading at or past
// the end yields 0 and does not move; nothing is ever read past the data.
class GifByteReader {
public:
    explicit GifByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t byte() { return position_ < data_.size() ? data_[position_++] : 0; }

    // Low byte first when two bytes remain; otherwise 0 and the position stays.
    std::uint16_t word() {
        if (data_.size() - position_ < 2) return 0;
        const std::uint16_t value = std::uint16_t(data_[position_] | (data_[position_ + 1] << 8));
        position_ += 2;
        return value;
    }

    // Moves forward by count bytes, stopping at the end.
    void skip(std::size_t count) {
        const std::size_t left = data_.size() - position_;
        position_ += count < left ? count : left;
    }

    std::size_t position() const { return position_; }
    bool atEnd() const { return position_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace lumox
