#include "output/gif_lzw.h"

namespace lumox {

GifLzwDecoder::GifLzwDecoder(GifByteReader& reader, int minCodeSize)
    : reader_(reader), minCodeSize_(minCodeSize), clearCode_(1 << minCodeSize), endCode_((1 << minCodeSize) + 1) {
    clearTable();
}

void GifLzwDecoder::clearTable() {
    prefix_.fill(kNone);
    runningCode_ = clearCode_ + 2;
    codeWidth_ = minCodeSize_ + 1;
    widthLimit_ = 1 << codeWidth_;
    lastCode_ = kNone;
}

std::uint8_t GifLzwDecoder::nextByte() {
    if (endOfData_) return 0;
    if (blockPosition_ >= blockLength_) {
        const int length = reader_.byte();
        if (length == 0) {
            endOfData_ = true;
            return 0;
        }
        for (int i = 0; i < length; ++i) block_[i] = reader_.byte();
        blockLength_ = length;
        blockPosition_ = 0;
    }
    return block_[blockPosition_++];
}

int GifLzwDecoder::readCode() {
    while (bitCount_ < codeWidth_) {
        bits_ |= std::uint32_t(nextByte()) << bitCount_;
        bitCount_ += 8;
    }
    const int code = int(bits_ & ((1u << codeWidth_) - 1));
    bits_ >>= codeWidth_;
    bitCount_ -= codeWidth_;
    // Past kNone the running code changes nothing (the table is full), so it
    // stops there instead of growing with the input.
    if (runningCode_ < kNone) ++runningCode_;
    if (runningCode_ > widthLimit_ && codeWidth_ < 12) {
        widthLimit_ *= 2;
        ++codeWidth_;
    }
    return code;
}

int GifLzwDecoder::firstCharacter(int code) const {
    int p = code;
    for (int steps = 0; p >= clearCode_; ++steps) {
        if (p > kMaxCode || p <= endCode_ || steps >= kMaxCode) return -1;
        p = prefix_[p];
    }
    return p;
}

int GifLzwDecoder::pushString(int code, bool beingDefined) {
    int p = code;
    if (beingDefined) {
        // The code being defined: the last code's string plus its own first character.
        const int first = firstCharacter(lastCode_);
        if (first < 0) return -1;
        suffix_[code] = std::uint8_t(first);
        stack_[depth_++] = std::uint8_t(first);
        p = lastCode_;
    }
    const int room = int(stack_.size()) - 1;  // one place stays for the final character
    for (int steps = 0; p >= clearCode_; ++steps) {
        if (p > kMaxCode || p <= endCode_ || steps >= kMaxCode || depth_ >= room) return -1;
        stack_[depth_++] = suffix_[p];
        p = prefix_[p];
    }
    stack_[depth_++] = std::uint8_t(p);
    return p;
}

void GifLzwDecoder::decodeRow(const GifRowWindow& row) {
    int column = 0;
    auto put = [&](std::uint8_t value) {
        const unsigned kept = unsigned(column - row.first);
        if (row.out && kept < unsigned(row.count)) row.out[kept] = value;
        ++column;
    };
    auto popIntoRow = [&] {
        while (depth_ > 0 && column < row.width) put(stack_[--depth_]);
    };

    // Characters left over from the previous row come first.
    popIntoRow();
    while (column < row.width) {
        if (drained()) return;  // every further pixel is index 0, as the row already holds
        const int code = readCode();
        // The end code ends the row; on its last pixel that pixel simply keeps
        // its value, so both cases leave the rest of the row as it is.
        if (code == endCode_) return;
        if (code == clearCode_) {
            clearTable();
            continue;
        }
        int first;
        if (code < clearCode_) {
            put(std::uint8_t(code));
            first = code;
        } else {
            if (code > kMaxCode) return;
            const bool beingDefined = prefix_[code] == kNone;
            if (beingDefined && code != runningCode_ - 2) return;
            first = pushString(code, beingDefined);
            if (first < 0) {
                depth_ = 0;  // a damaged chain: drop what it pushed
                return;
            }
            popIntoRow();
        }
        if (lastCode_ != kNone) {
            const int entry = runningCode_ - 2;
            if (entry > kMaxCode) return;  // table full; a deferred clear is not supported
            prefix_[entry] = std::uint16_t(lastCode_);
            // The new string is the last one plus the current string's first
            // character (for the code being defined, that is the last one's).
            suffix_[entry] = std::uint8_t(first);
        }
        lastCode_ = code;
    }
}

}  // namespace lumox
