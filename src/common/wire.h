/*
 * Converts integers and floats to and from little-endian bytes by shifting, so the result depends
 * on neither the host's byte order nor the alignment of the data. The free load and store
 * functions check nothing; Reader tests the range before calling them, and Writer first grows its
 * buffer and then stores into the new tail. Floats travel as their 32-bit pattern along the u32
 * paths.
 */
#pragma once

// Little-endian readers and writers for control messages. A reader never looks
// past the bytes it was given: every access reports whether the field fits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumox::wire {

inline std::uint16_t loadU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint32_t loadU32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, because a byte promoted to int could
    // reach the sign bit at << 24. The bytes 01 02 00 00 give 0x0201, which is 513.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
    return std::uint64_t(loadU32(p)) | std::uint64_t(loadU32(p + 4)) << 32;
}
inline void storeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void storeU64(std::uint8_t* p, std::uint64_t v) {
    storeU32(p, std::uint32_t(v));
    storeU32(p + 4, std::uint32_t(v >> 32));
}
inline float bitsToFloat(std::uint32_t bits) {
    float f;
    // Copying the bytes keeps the exact bit pattern and avoids the undefined behaviour of a
    // pointer cast; 0x3F800000 becomes 1.0f.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline std::uint32_t floatToBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Bounded view of received bytes. Each accessor returns false, leaving the out
// value untouched, when the field would extend past the end.
class Reader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader.
    Reader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    // Subtracting instead of adding offset and length avoids wrap-around, and testing the offset
    // first keeps the subtraction from going below zero. With 10 bytes, offset 8 allows length 2
    // but not 3.
    bool has(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

    bool u8(std::size_t offset, std::uint8_t& out) const {
        if (!has(offset, 1)) return false;
        out = data_[offset];
        return true;
    }
    bool u16(std::size_t offset, std::uint16_t& out) const {
        if (!has(offset, 2)) return false;
        out = loadU16(data_ + offset);
        return true;
    }
    bool u32(std::size_t offset, std::uint32_t& out) const {
        if (!has(offset, 4)) return false;
        out = loadU32(data_ + offset);
        return true;
    }
    bool i32(std::size_t offset, std::int32_t& out) const {
        // The local value keeps out untouched when the read fails.
        std::uint32_t v;
        if (!u32(offset, v)) return false;
        out = static_cast<std::int32_t>(v);
        return true;
    }
    bool u64(std::size_t offset, std::uint64_t& out) const {
        if (!has(offset, 8)) return false;
        out = loadU64(data_ + offset);
        return true;
    }
    bool f32(std::size_t offset, float& out) const {
        std::uint32_t v;
        if (!u32(offset, v)) return false;
        out = bitsToFloat(v);
        return true;
    }
    bool bytes(std::size_t offset, void* out, std::size_t length) const {
        if (!has(offset, length)) return false;
        std::memcpy(out, data_ + offset, length);
        return true;
    }
    // Text of a fixed-size field: up to the first NUL or the field's end,
    // whichever comes first. False when the field does not fit.
    bool text(std::size_t offset, std::size_t fieldSize, std::string& out) const {
        if (!has(offset, fieldSize)) return false;
        const auto* start = reinterpret_cast<const char*>(data_ + offset);
        // The search stops at the field's end, so a field without a NUL is taken whole.
        const void* nul = std::memchr(start, 0, fieldSize);
        out.assign(start, nul ? static_cast<const char*>(nul) - start : fieldSize);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Builds a message into a growable buffer, little-endian.
class Writer {
public:
    explicit Writer(std::size_t reserve = 0) { buffer_.reserve(reserve); }

    Writer& u8(std::uint8_t v) {
        buffer_.push_back(v);
        return *this;
    }
    Writer& u16(std::uint16_t v) {
        // Growing may move the buffer, so end() is taken only afterwards; two bytes before it is
        // where the new field starts.
        grow(2);
        storeU16(end() - 2, v);
        return *this;
    }
    Writer& u32(std::uint32_t v) {
        grow(4);
        storeU32(end() - 4, v);
        return *this;
    }
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Writer& u64(std::uint64_t v) {
        grow(8);
        storeU64(end() - 8, v);
        return *this;
    }
    Writer& f32(float v) { return u32(floatToBits(v)); }
    Writer& bytes(const void* data, std::size_t length) {
        grow(length);
        // An empty source may have a null pointer, which memcpy must not be given. The data must
        // not lie in this writer's own buffer, since grow may already have moved it.
        if (length) std::memcpy(end() - length, data, length);
        return *this;
    }
    Writer& zeros(std::size_t length) {
        buffer_.insert(buffer_.end(), length, 0);
        return *this;
    }
    // A NUL-terminated text in a fixed-size field, truncated to fieldSize - 1.
    Writer& text(const std::string& value, std::size_t fieldSize) {
        // Leaves room for at least one zero, so fieldSize must be 1 or more: in a field of 4,
        // "abcd" becomes "abc" and one zero, and "ab" gets two.
        std::size_t n = value.size() < fieldSize ? value.size() : fieldSize - 1;
        bytes(value.data(), n);
        return zeros(fieldSize - n);
    }

    const std::vector<std::uint8_t>& buffer() const { return buffer_; }
    // Moves the storage out without copying, which leaves the writer empty.
    std::vector<std::uint8_t> take() { return std::move(buffer_); }
    std::size_t size() const { return buffer_.size(); }
    const std::uint8_t* data() const { return buffer_.data(); }

private:
    void grow(std::size_t n) { buffer_.resize(buffer_.size() + n); }
    std::uint8_t* end() { return buffer_.data() + buffer_.size(); }
    std::vector<std::uint8_t> buffer_;
};

}  // namespace lumox::wire
