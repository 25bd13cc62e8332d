#include "output/gif_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/gif_byte_reader.h"
#include "platform/resources.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Colour k of the test tables: (10k + 1, 10k + 2, 10k + 3).
void appendTable(Bytes& out, int exponent) {
    for (int k = 0; k < (1 << exponent); ++k) {
        out.push_back(std::uint8_t(k * 10 + 1));
        out.push_back(std::uint8_t(k * 10 + 2));
        out.push_back(std::uint8_t(k * 10 + 3));
    }
}

void appendWord(Bytes& out, int value) {
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8));
}

// Packs LZW codes least-significant bit first, widening them as a decoder does:
// after each code the running code grows, and past the width limit the width
// grows (up to 12); a clear code resets both.
Bytes packCodes(int minCodeSize, const std::vector<int>& codes) {
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1, limit = 1 << width, running = clear + 2;
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
        bits |= std::uint32_t(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(std::uint8_t(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
        if (running < 4098) ++running;
        if (running > limit && width < 12) {
            limit *= 2;
            ++width;
        }
        if (code == clear) {
            width = minCodeSize + 1;
            limit = 1 << width;
            running = clear + 2;
        }
    }
    if (count > 0) out.push_back(std::uint8_t(bits & 0xFF));
    return out;
}

void appendSubBlocks(Bytes& out, const Bytes& data, bool terminate = true) {
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    if (terminate) out.push_back(0);
}

struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int localExponent = 0;  // 0: no local table
    int minCodeSize = 2;
    std::vector<int> codes;
};

struct Control {
    int disposal = 1;
    bool transparent = false;
    int transparentIndex = 0;
    int delayCs = 8;
};

class GifBuilder {
public:
    GifBuilder(int width, int height, int globalExponent = 2, int background = 0) {
        bytes_ = {'G', 'I', 'F', '8', '9', 'a'};
        appendWord(bytes_, width);
        appendWord(bytes_, height);
        bytes_.push_back(std::uint8_t(globalExponent ? 0x80 | 0x70 | (globalExponent - 1) : 0x70));
        bytes_.push_back(std::uint8_t(background));
        bytes_.push_back(0);
        if (globalExponent) appendTable(bytes_, globalExponent);
    }
    GifBuilder& control(const Control& c) {
        const std::uint8_t packed = std::uint8_t((c.disposal << 2) | (c.transparent ? 1 : 0));
        bytes_.insert(bytes_.end(), {0x21, 0xF9, 0x04, packed});
        appendWord(bytes_, c.delayCs);
        bytes_.push_back(std::uint8_t(c.transparentIndex));
        bytes_.push_back(0);
        return *this;
    }
    GifBuilder& comment(const std::string& text) {
        bytes_.insert(bytes_.end(), {0x21, 0xFE});
        appendSubBlocks(bytes_, Bytes(text.begin(), text.end()));
        return *this;
    }
    GifBuilder& image(const Image& image) {
        bytes_.push_back(0x2C);
        appendWord(bytes_, image.left);
        appendWord(bytes_, image.top);
        appendWord(bytes_, image.width);
        appendWord(bytes_, image.height);
        std::uint8_t packed = image.interlaced ? 0x40 : 0;
        if (image.localExponent) packed |= std::uint8_t(0x80 | (image.localExponent - 1));
        bytes_.push_back(packed);
        if (image.localExponent) appendTable(bytes_, image.localExponent);
        bytes_.push_back(std::uint8_t(image.minCodeSize));
        appendSubBlocks(bytes_, packCodes(image.minCodeSize < 12 ? image.minCodeSize : 2, image.codes));
        return *this;
    }
    GifBuilder& raw(const Bytes& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    Bytes trailer() {
        Bytes out = bytes_;
        out.push_back(0x3B);
        return out;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A frame as colour indexes of the test tables: -1 where the canvas was never
// painted (alpha 0), -2 for any other colour.
std::vector<int> indexesOf(const GifFrame& frame) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 4 <= frame.pixels.size(); i += 4) {
        const std::uint8_t* p = &frame.pixels[i];
        if (p[3] == 0) {
            out.push_back(-1);
            continue;
        }
        const int k = (p[0] - 1) / 10;
        out.push_back(p[0] == k * 10 + 1 && p[1] == k * 10 + 2 && p[2] == k * 10 + 3 && p[3] == 255 ? k : -2);
    }
    return out;
}

TEST(GifByteReaderTest, ReadsZeroPastTheEndAndWordsOnlyWhenWhole) {
    const Bytes data = {0x34, 0x12, 0x7F};
    GifByteReader reader(data);
    EXPECT_EQ(reader.word(), 0x1234);
    EXPECT_EQ(reader.word(), 0);  // one byte left: 0 and no move
    EXPECT_EQ(reader.byte(), 0x7F);
    EXPECT_EQ(reader.byte(), 0);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.position(), 3u);
}

// Single-image files (4 colours, m = 2: clear 4, end 5, first new code 6)
// decoded to colour indexes.
struct LzwCase {
    const char* name;
    int width, height;
    std::vector<int> codes;
    std::vector<int> expected;
};

TEST(GifDecoderTest, LzwCodeStreams) {
    const std::vector<LzwCase> cases = {
        // The code after a clear only outputs its pixel: 6 is still the code
        // being defined when it arrives, so it reads as "1 1".
        {"code after clear", 3, 1, {4, 1, 6, 5}, {1, 1, 1}},
        {"code being defined", 4, 1, {4, 2, 6, 3, 5}, {2, 2, 2, 3}},
        // Each code defines the entry before it: 6 = "0 1" (on 1), 7 = "1 0"
        // (on 6), 8 = "0 1 1" (on 7); from 7 on the codes are 4 bits wide.
        {"table entries", 9, 1, {4, 0, 1, 6, 7, 8, 5}, {0, 1, 0, 1, 1, 0, 0, 1, 1}},
        // 7 is neither defined nor being defined: the row ends and the next row
        // goes on with the following codes.
        {"code not yet defined", 3, 2, {4, 1, 7, 2, 3, 1, 5}, {1, 0, 0, 2, 3, 1}},
        {"end code inside a row", 3, 2, {4, 1, 5, 2, 2, 2, 5}, {1, 0, 0, 2, 2, 2}},
        {"end code on the last pixel", 3, 2, {4, 1, 2, 5, 3, 3, 3}, {1, 2, 0, 3, 3, 3}},
        // The second character of "1 1" does not fit the first row and starts the second.
        {"left-over characters", 2, 2, {4, 1, 6, 3, 5}, {1, 1, 1, 3}},
        // A clear in the middle restarts the table: 6 is being defined again.
        {"clear mid-stream", 6, 1, {4, 0, 1, 6, 4, 3, 6, 5}, {0, 1, 0, 1, 3, 3}},
        // Data that stops early: the rest of the image is index 0.
        {"short data", 3, 2, {4, 3, 3}, {3, 3, 0, 0, 0, 0}},
    };
    for (const LzwCase& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif(c.width, c.height);
        gif.image({0, 0, c.width, c.height, false, 0, 2, c.codes});
        const GifDecodeResult result = GifDecoder::decode(gif.trailer());
        ASSERT_EQ(result.frames.size(), 1u);
        EXPECT_EQ(indexesOf(result.frames[0]), c.expected);
    }
}

TEST(GifDecoderTest, InterlacedRowsComeInPassOrder) {
    // One column, 16 rows, 16 colours: the n-th decoded value is n.
    std::vector<int> codes = {16};
    for (int n = 0; n < 16; ++n) codes.push_back(n);
    codes.push_back(17);
    GifBuilder gif(1, 16, 4);
    gif.image({0, 0, 1, 16, true, 0, 4, codes});
    const GifDecodeResult result = GifDecoder::decode(gif.trailer());
    ASSERT_EQ(result.frames.size(), 1u);
    const std::vector<int> rowOrder = {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
    std::vector<int> expected(16);
    for (int n = 0; n < 16; ++n) expected[rowOrder[n]] = n;
    EXPECT_EQ(indexesOf(result.frames[0]), expected);
}

TEST(GifDecoderTest, FullTableClearsAndTwelveBitCodesMatchReferenceIndexes) {
    const Bytes gif = readFile(LUMOX_SOURCE_DIR "/tests/fixtures/gif/noisy.gif");
    const Bytes expected = readFile(LUMOX_SOURCE_DIR "/tests/fixtures/gif/noisy.idx");
    ASSERT_FALSE(gif.empty());
    ASSERT_EQ(expected.size(), 120u * 100u);
    const GifDecodeResult result = GifDecoder::decode(gif);
    ASSERT_EQ(result.frames.size(), 1u);
    const std::vector<int> indexes = indexesOf(result.frames[0]);
    ASSERT_EQ(indexes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(indexes[i], expected[i]) << "pixel " << i;
}

TEST(GifDecoderTest, LongestPrefixChainsSpanManyRows) {
    // One literal, then every code from 6 to 4095 as the code being defined:
    // strings of 1 to 4091 ones, the longest the table can hold. Rows of 256
    // pixels, so most strings are carried across rows.
    std::vector<int> codes = {4, 1};
    for (int code = 6; code <= 4095; ++code) codes.push_back(code);
    std::int64_t ones = 1;
    for (int length = 2; length <= 4091; ++length) ones += length;
    const int width = 256;
    const int height = int((ones + width - 1) / width) + 1;
    codes.push_back(5);
    GifBuilder gif(width, height);
    gif.image({0, 0, width, height, false, 0, 2, codes});
    const GifDecodeResult result = GifDecoder::decode(gif.trailer());
    ASSERT_EQ(result.frames.size(), 1u);
    const std::vector<int> indexes = indexesOf(result.frames[0]);
    std::int64_t counted = 0;
    for (int value : indexes) counted += value == 1;
    EXPECT_EQ(counted, ones);
    for (std::int64_t i = 0; i < ones; ++i) ASSERT_EQ(indexes[std::size_t(i)], 1) << i;
}

TEST(GifDecoderTest, ComposesWithGraphicControl) {
    // Background index 2 of the global table.
    GifBuilder gif(2, 2, 2, 2);
    gif.image({0, 0, 2, 2, false, 0, 2, {4, 3, 3, 3, 3, 5}});  // no control: 100 ms, no transparency
    gif.control({1, true, 0, 0});                              // delay 0, index 0 transparent
    gif.image({0, 0, 2, 2, false, 0, 2, {4, 0, 1, 0, 1, 5}});
    gif.control({2, true, 1, 25});  // disposal 2: transparent pixels become the background
    gif.image({0, 0, 2, 2, false, 0, 2, {4, 1, 0, 1, 0, 5}});
    gif.comment("ignored");
    gif.image({1, 1, 1, 1, false, 0, 2, {4, 2, 5}});  // the pending record was dropped
    const GifDecodeResult result = GifDecoder::decode(gif.trailer());
    ASSERT_EQ(result.frames.size(), 4u);
    EXPECT_EQ(result.frames[0].delayMs, 100);
    EXPECT_EQ(result.frames[1].delayMs, 0);
    EXPECT_EQ(result.frames[2].delayMs, 250);
    EXPECT_EQ(result.frames[3].delayMs, 100);
    EXPECT_DOUBLE_EQ(result.durationSeconds, 0.45);
    EXPECT_EQ(indexesOf(result.frames[0]), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_EQ(indexesOf(result.frames[1]), (std::vector<int>{3, 1, 3, 1}));
    // Background pixel: colour 2 with alpha 0.
    const std::vector<std::uint8_t>& p = result.frames[2].pixels;
    EXPECT_EQ(indexesOf(result.frames[2]), (std::vector<int>{-1, 0, -1, 0}));
    EXPECT_EQ((std::vector<std::uint8_t>(p.begin(), p.begin() + 4)), (std::vector<std::uint8_t>{21, 22, 23, 0}));
    EXPECT_EQ(indexesOf(result.frames[3]), (std::vector<int>{-1, 0, -1, 2}));
    for (const GifFrame& frame : result.frames) {
        EXPECT_EQ(frame.width, 2);
        EXPECT_EQ(frame.height, 2);
    }
}

TEST(GifDecoderTest, LocalTablesClippingAndIndexesPastTheTable) {
    GifBuilder gif(3, 2, 1);  // global table of 2 colours
    // Local table of 4: index 3 is valid here.
    gif.image({0, 0, 1, 1, false, 2, 2, {4, 3, 5}});
    // Index 3 is past the global table: the canvas keeps what it had.
    gif.image({0, 0, 3, 1, false, 0, 2, {4, 3, 1, 3, 5}});
    // Partly outside the screen (from column 2, row 1, 3 x 3): only (2, 1) is drawn.
    gif.image({2, 1, 3, 3, false, 0, 2, {4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5}});
    // Wholly right of the screen: nothing is drawn, the frame is kept.
    gif.image({200, 0, 2, 2, false, 0, 2, {4, 1, 1, 1, 1, 5}});
    const GifDecodeResult result = GifDecoder::decode(gif.trailer());
    ASSERT_EQ(result.frames.size(), 4u);
    EXPECT_EQ(indexesOf(result.frames[0]), (std::vector<int>{3, -1, -1, -1, -1, -1}));
    EXPECT_EQ(indexesOf(result.frames[1]), (std::vector<int>{3, 1, -1, -1, -1, -1}));
    EXPECT_EQ(indexesOf(result.frames[2]), (std::vector<int>{3, 1, -1, -1, -1, 1}));
    EXPECT_EQ(indexesOf(result.frames[3]), indexesOf(result.frames[2]));
}

TEST(GifDecoderTest, DamagedAndHostileFiles) {
    GifBuilder one(2, 1);
    one.image({0, 0, 2, 1, false, 0, 2, {4, 1, 2, 5}});
    const Bytes good = one.trailer();

    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t frames;
        std::int32_t width, height;
    };
    Bytes notGif = good;
    notGif[0] = 'J';
    Bytes afterTrailer = good;
    afterTrailer.insert(afterTrailer.end(), good.begin() + 13 + 12, good.end());  // another image block
    GifBuilder huge(65535, 65535);
    huge.image({0, 0, 1, 1, false, 0, 2, {4, 1, 5}});
    GifBuilder codeSize(2, 1);
    codeSize.image({0, 0, 2, 1, false, 0, 12, {4, 1, 2, 5}});  // no code fits 12 bits
    codeSize.image({0, 0, 1, 1, false, 0, 2, {4, 3, 5}});
    // A screen without area: nothing can be drawn on it, whatever its images say.
    GifBuilder noWidth(0, 3);
    noWidth.image({1, 1, 2, 2, false, 0, 2, {4, 1, 2, 1, 2, 5}});
    GifBuilder noHeight(3, 0);
    noHeight.image({1, 0, 2, 1, false, 0, 2, {4, 1, 2, 5}});
    Bytes garbage = GifBuilder(2, 1).bytes();
    garbage.push_back(0x99);
    garbage.insert(garbage.end(), good.begin() + 13 + 12, good.end());
    const std::vector<Case> cases = {
        {"not a GIF", notGif, 0, 0, 0},
        {"empty", {}, 0, 0, 0},
        {"signature only", {'G', 'I', 'F'}, 0, 0, 0},
        {"missing trailer", one.bytes(), 1, 2, 1},
        {"bytes after the trailer", afterTrailer, 1, 2, 1},
        {"huge logical screen", huge.trailer(), 0, 65535, 65535},
        {"0-width screen", noWidth.trailer(), 0, 0, 3},
        {"0-height screen", noHeight.trailer(), 0, 3, 0},
        {"minimum code size 12", codeSize.trailer(), 2, 2, 1},
        {"unknown introducer stops", garbage, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GifDecodeResult result = GifDecoder::decode(c.bytes);
        EXPECT_EQ(result.frames.size(), c.frames);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
    }
    const GifDecodeResult sized = GifDecoder::decode(codeSize.trailer());
    ASSERT_EQ(sized.frames.size(), 2u);
    EXPECT_EQ(indexesOf(sized.frames[0]), (std::vector<int>{0, 0}));
    EXPECT_EQ(indexesOf(sized.frames[1]), (std::vector<int>{3, 0}));
}

TEST(GifDecoderTest, TruncatedImageStillGivesAFrame) {
    GifBuilder gif(4, 1);
    gif.image({0, 0, 4, 1, false, 0, 2, {4, 3, 3, 3, 3, 5}});
    gif.control({1, true, 0, 8});
    // The first byte holds the clear code, the literal 1 and the low two bits
    // of the literal 2 (whose top bit is 0); the sub-block claims 3 bytes.
    gif.raw({0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0, 2, 3});
    gif.raw({packCodes(2, {4, 1, 2, 3, 1, 5})[0]});
    const GifDecodeResult result = GifDecoder::decode(gif.bytes());
    ASSERT_EQ(result.frames.size(), 2u);
    // Missing pixels are index 0, which is transparent: the canvas shows through.
    EXPECT_EQ(indexesOf(result.frames[1]), (std::vector<int>{1, 2, 3, 3}));
}

TEST(GifDecoderTest, EveryPrefixOfTheLoadingAnimationDecodes) {
    const auto bytes = platform::resourceBytes(platform::kLoadingAnimationResource);
    std::size_t lastFrames = 0;
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const GifDecodeResult result = GifDecoder::decode(bytes.first(length));
        EXPECT_GE(result.frames.size(), lastFrames) << length;
        lastFrames = result.frames.size();
        for (const GifFrame& frame : result.frames)
            ASSERT_EQ(frame.pixels.size(), std::size_t(frame.width) * frame.height * 4);
    }
}

TEST(GifDecoderTest, OurLoadingAnimation) {
    const auto bytes = platform::resourceBytes(platform::kLoadingAnimationResource);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), readFile(LUMOX_SOURCE_DIR "/resources/loading.gif"));
    const GifDecodeResult result = GifDecoder::decode(bytes);
    EXPECT_EQ(result.width, 132);
    EXPECT_EQ(result.height, 86);
    ASSERT_EQ(result.frames.size(), 17u);
    EXPECT_NEAR(result.durationSeconds, 1.36, 1e-9);
    for (std::size_t i = 0; i < result.frames.size(); ++i) {
        const GifFrame& frame = result.frames[i];
        EXPECT_EQ(frame.delayMs, 80);
        EXPECT_EQ(frame.width, 132);
        EXPECT_EQ(frame.height, 86);
        ASSERT_EQ(frame.pixels.size(), 132u * 86u * 4u);
        int lit = 0;
        for (std::size_t p = 0; p < frame.pixels.size(); p += 4) {
            ASSERT_EQ(frame.pixels[p + 3], 255);  // every frame covers the screen
            lit += frame.pixels[p] > 100;
        }
        EXPECT_GT(lit, 100);
        if (i > 0) {
            EXPECT_NE(frame.pixels, result.frames[i - 1].pixels);
        }
    }
}

}  // namespace
}  // namespace lumox
