// The placeholder through GDI and the Windows scaler in the converted output
// formats (4:2:2, 4:2:0, ARGB) at the sizes whose DIB section ends on a page
// boundary (640 x 480, 1280 x 720) and at odd sizes: the scaler reads a little
// past the canvas's last row, which must stay inside memory the canvas owns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/engine_limits.h"
#include "output/placeholder.h"

namespace lumox {
namespace {

constexpr std::size_t kSlotBytes = kLargestFrameBytes;

std::int64_t frameBytes(int width, int rows, int format) {
    const std::int64_t pixels = std::int64_t(width) * rows;
    return format == 1 ? pixels * 2 : format == 2 ? pixels * 3 / 2 : pixels * 4;
}

// The brightest level of the text band (luma, or green for ARGB): the text is
// near white on black.
int brightestTextLevel(const Placeholder::Frame& frame, int width, int height, int format) {
    const int rows = std::abs(height);
    int best = 0;
    for (int y = rows / 2; y < rows / 2 + 20 && y < rows; ++y) {
        // ARGB with a negative height is stored bottom-up.
        const int memoryRow = format == 3 && height < 0 ? rows - 1 - y : y;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = format == 1   ? (std::size_t(memoryRow) * width + x) * 2
                                   : format == 2 ? std::size_t(memoryRow) * width + x
                                                 : (std::size_t(memoryRow) * width + x) * 4 + 2;
            best = std::max<int>(best, frame.bytes[at]);
        }
    }
    return best;
}

TEST(PlaceholderFormats, ConvertedFormatsAtPageSizedAndOddCanvases) {
    std::vector<std::uint8_t> slot0(kSlotBytes), slot1(kSlotBytes);
    Placeholder placeholder;
    ASSERT_TRUE(placeholder.textReady());
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{640, 480}, Size{1280, 720}, Size{640, -480}, Size{1280, -720}, Size{333, 201},
                            Size{641, -359}, Size{2, 2}}) {
        for (int format = 1; format <= 3; ++format) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " format " << format);
            placeholder.rebuildCanvas(size.width, size.height, pixelFormatOf(format));
            const Placeholder::Frame frame = placeholder.drawPlaceholder(slot0.data(), slot1.data());
            ASSERT_EQ(frame.byteCount, frameBytes(size.width, std::abs(size.height), format));
            ASSERT_EQ(frame.bytes, slot1.data());
            if (size.width >= 300) {
                EXPECT_GT(brightestTextLevel(frame, size.width, size.height, format), 200);
            }
        }
    }
}

}  // namespace
}  // namespace lumox
