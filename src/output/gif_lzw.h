#pragma once

#include <array>
#include <cstdint>

#include "output/gif_byte_reader.h"

namespace lumox {

// Where one decoded row goes: the row is `width` indexes long, and only the
// columns [first, first + count) are stored, at out[0 .. count). out may be
// null when no column of the row is kept.
struct GifRowWindow {
    int width = 0;
    int first = 0;
    int count = 0;
    std::uint8_t* out = nullptr;
};

// The GIF variable-length-code LZW decoder of one image, row by row. Damaged
// data never stops it: the rest of the affected row keeps index 0 and the
// next row continues from the same reader and table state.
class GifLzwDecoder {
public:
    static constexpr int kMaxCode = 4095;
    static constexpr int kNone = 4098;
    static constexpr int kMaxMinCodeSize = 11;  // code width m + 1 fits 12 bits

    // minCodeSize m must be 0 to kMaxMinCodeSize.
    GifLzwDecoder(GifByteReader& reader, int minCodeSize);

    void decodeRow(const GifRowWindow& row);

    // The zero-length sub-block (or the end of the file) has been met.
    bool endOfData() const { return endOfData_; }
    // Every further code reads as 0 and no characters are left over, so every
    // further pixel of the image is index 0.
    bool drained() const { return endOfData_ && bits_ == 0 && depth_ == 0; }

private:
    int readCode();
    std::uint8_t nextByte();
    void clearTable();
    // First character of a code's string, or -1 when its chain is damaged.
    int firstCharacter(int code) const;
    // Pushes the string of `code` (or, for the code being defined, of the last
    // code plus its first character). Returns its first character, or -1.
    int pushString(int code, bool beingDefined);

    GifByteReader& reader_;
    const int minCodeSize_;
    const int clearCode_;
    const int endCode_;
    int runningCode_ = 0;
    int codeWidth_ = 0;
    int widthLimit_ = 0;
    int lastCode_ = kNone;

    std::uint32_t bits_ = 0;
    int bitCount_ = 0;

    std::array<std::uint8_t, 256> block_{};
    int blockLength_ = 0;
    int blockPosition_ = 0;
    bool endOfData_ = false;

    std::array<std::uint8_t, 4096> stack_{};
    int depth_ = 0;

    std::array<std::uint8_t, kMaxCode + 1> suffix_{};
    std::array<std::uint16_t, kMaxCode + 1> prefix_{};
};

}  // namespace lumox
