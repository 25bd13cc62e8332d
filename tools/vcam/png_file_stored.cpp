// PNG without libpng: the image data is a zlib stream of stored (uncompressed)
// deflate blocks, which every PNG reader accepts.
#include "png_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace lumox::vcam {
namespace {

// A stored block holds its length in 16 bits.
constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::uint32_t kAdlerModulus = 65521;

// Remainders of the byte values under the bit-reversed CRC-32 polynomial. For n = 128, seven
// shifts bring c to 1 and the eighth step leaves 0xedb88320.
std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// The table is built on the first call and then kept. Starting from all ones makes leading zero
// bytes count.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// Length, type, data, CRC over type and data.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    // The length covers the data alone, not the type or the CRC, so IEND has length 0.
    putBig32(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(out.data() + typeAt, out.size() - typeAt));
}

}  // namespace

// Builds the whole file in memory before opening `path`, so a rejected size leaves an existing
// file untouched.
bool savePng(const std::string& path, const std::uint8_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t rowBytes = std::size_t(width) * 3;
    // Filter type 0 before every row.
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * std::size_t(height));
    for (int row = 0; row < height; ++row) {
        raw.push_back(0);
        const std::uint8_t* at = rgb + std::size_t(row) * rowBytes;
        raw.insert(raw.end(), at, at + rowBytes);
    }
    // The zlib header: deflate with a 32 KB window. Read as one big-endian number, 0x7801 is 31 *
    // 991, and the format requires a multiple of 31.
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    zlib.reserve(raw.size() + raw.size() / kMaxStoredBlock * 5 + 16);
    std::uint32_t a = 1, b = 0;
    // One stored block per pass. A 640 x 480 image gives 1921 * 480 = 922080 raw bytes: 14 full
    // blocks and a last one of 4590.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += kMaxStoredBlock) {
        const std::size_t size = std::min(kMaxStoredBlock, raw.size() - at);
        const bool last = at + size >= raw.size();
        // Bit 0 marks the final block; the two type bits above it are 0 for stored.
        zlib.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement: 4590 is 0x11ee, written as
        // ee 11 11 ee.
        zlib.push_back(std::uint8_t(size));
        zlib.push_back(std::uint8_t(size >> 8));
        zlib.push_back(std::uint8_t(~size));
        zlib.push_back(std::uint8_t(~size >> 8));
        zlib.insert(zlib.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + size));
        for (std::size_t i = at; i < at + size; ++i) {
            // Adler-32 runs over the uncompressed bytes, so both sums carry on from block to
            // block. Reducing at every step keeps them far below 32-bit overflow.
            a = (a + raw[i]) % kAdlerModulus;
            b = (b + a) % kAdlerModulus;
        }
        if (last) break;
    }
    // Big-endian, unlike the block lengths.
    putBig32(zlib, (b << 16) | a);

    std::vector<std::uint8_t> header;
    putBig32(header, std::uint32_t(width));
    putBig32(header, std::uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlib);
    putChunk(file, "IEND", {});

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // Closes the file even after a short write, and counts a failed final flush as a failure.
    return std::fclose(out) == 0 && written;
}

}  // namespace lumox::vcam
