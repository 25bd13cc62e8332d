/*
 * Paints a complete test picture straight into planes that the caller owns. drawTestPattern lays
 * down bars, background, moving box and frame number in that order, so later shapes cover earlier
 * ones. Every shape goes through fill, which clips it and writes luma and chroma together. Nothing
 * is kept between calls: the plane layout and the frame number alone decide the picture.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lumox::phone {

const YuvColour kBarColours[7] = {
    {180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58}, {84, 184, 198}, {65, 100, 212}, {35, 212, 114},
};

namespace {

constexpr YuvColour kBackground{40, 128, 128};
constexpr YuvColour kBox{235, 128, 128};
constexpr YuvColour kDigitInk{16, 128, 128};
constexpr YuvColour kDigitPaper{235, 128, 128};

// 5 x 7 digits, one row per byte, bit 4 = leftmost column.
constexpr std::uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Fills [x0, x1) x [y0, y1), clipped to the picture.
void fill(const Planes& p, int x0, int y0, int x1, int y1, YuvColour c) {
    x0 = std::clamp(x0, 0, p.width);
    x1 = std::clamp(x1, 0, p.width);
    y0 = std::clamp(y0, 0, p.height);
    y1 = std::clamp(y1, 0, p.height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) std::memset(p.y + std::ptrdiff_t(y) * p.yStride + x0, c.y, std::size_t(x1 - x0));
    // Chroma has half the resolution, so the start rounds down and the end rounds up to include
    // partly covered samples: luma columns 3 to 5 (x0 = 3, x1 = 6) give chroma columns 1 and 2.
    int cx0 = x0 / 2, cx1 = (x1 + 1) / 2, cy0 = y0 / 2, cy1 = (y1 + 1) / 2;
    for (int y = cy0; y < cy1; ++y) {
        std::memset(p.u + std::ptrdiff_t(y) * p.uStride + cx0, c.u, std::size_t(cx1 - cx0));
        std::memset(p.v + std::ptrdiff_t(y) * p.vStride + cx0, c.v, std::size_t(cx1 - cx0));
    }
}

void drawNumber(const Planes& p, std::int64_t number, int x, int y, int cell) {
    // Negative numbers are drawn as 0, which also keeps a minus sign out of the text, so ch - '0'
    // stays a valid row of kDigits.
    std::string text = std::to_string(static_cast<unsigned long long>(number < 0 ? 0 : number));
    // A digit takes five cells plus one of spacing, and one more cell forms the left margin: three
    // digits at cell 2 need 3 * 12 + 2 = 38 pixels.
    int width = int(text.size()) * 6 * cell + cell;
    fill(p, x, y, x + width, y + 9 * cell, kDigitPaper);
    int cx = x + cell;
    for (char ch : text) {
        const std::uint8_t* glyph = kDigits[ch - '0'];
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    fill(p, cx + col * cell, y + cell + row * cell, cx + (col + 1) * cell,
                         y + cell + (row + 1) * cell, kDigitInk);
        cx += 6 * cell;
    }
}

}  // namespace

void drawTestPattern(const Planes& p, std::int64_t frameNumber) {
    const int barsBottom = p.height * 2 / 3;
    // Multiplying before dividing makes neighbouring bars share an edge and the last one end
    // exactly at the width: at 640 the first edges are 0, 91 and 182.
    for (int i = 0; i < 7; ++i) fill(p, p.width * i / 7, 0, p.width * (i + 1) / 7, barsBottom, kBarColours[i]);
    fill(p, 0, barsBottom, p.width, p.height, kBackground);

    const int lower = p.height - barsBottom;
    const int box = std::max(2, lower / 2);
    const int travel = std::max(1, p.width - box);
    const int step = std::max(1, p.width / 120);
    // At 1280 x 720 the box is 120, travel 1160 and step 10, so frame 150 gives offset 1500, past
    // travel, and boxX 2320 - 1500 = 820 on the way back.
    const int offset = int((frameNumber * step) % (2 * travel));
    const int boxX = offset < travel ? offset : 2 * travel - offset;  // back and forth
    fill(p, boxX, barsBottom + (lower - box) / 2, boxX + box, barsBottom + (lower + box) / 2, kBox);

    const int cell = std::max(1, lower / 14);
    drawNumber(p, frameNumber, cell, barsBottom + cell, cell);
}

}  // namespace lumox::phone
