#include "output/placeholder_conversion.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/engine_limits.h"
#include "platform/canvas.h"

namespace lumox {
namespace {

constexpr std::size_t kSlotBytes = kLargestFrameBytes;

// A picture laid out as the canvas lays it out (rows of 4-byte-padded stride,
// then the canvas's tail padding), placed so that the page right after its
// last byte cannot be read: any read past what the canvas owns faults.
class GuardedPicture {
public:
    GuardedPicture(int width, int rows, bool topDown, std::size_t tailBytes) {
        stride_ = (width * 3 + 3) & ~3;
        const std::size_t bytes = std::size_t(stride_) * std::size_t(rows) + tailBytes;
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(base);
        if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) return;
        std::uint8_t* start = base_ + mapped_ - page - bytes;
        // Some picture: colours that change along both axes.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width * 3; ++x)
                start[std::size_t(y) * stride_ + x] = std::uint8_t(x * 7 + y * 13 + (x % 3) * 50);
        picture_ = {start, width, rows, stride_, topDown, tailBytes};
    }
    ~GuardedPicture() {
        if (base_) munmap(base_, mapped_);
    }
    GuardedPicture(const GuardedPicture&) = delete;
    GuardedPicture& operator=(const GuardedPicture&) = delete;

    bool ready() const { return picture_.pixels != nullptr; }
    const BgrPicture& picture() const { return picture_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t mapped_ = 0;
    std::int32_t stride_ = 0;
    BgrPicture picture_;
};

std::int64_t frameBytes(int w, int a, int format) {
    const std::int64_t p = std::int64_t(w) * a;
    return format == 0 ? p * 3 : format == 1 ? p * 2 : format == 2 ? p * 3 / 2 : p * 4;
}

struct Slots {
    std::vector<std::uint8_t> slot0 = std::vector<std::uint8_t>(kSlotBytes);
    std::vector<std::uint8_t> slot1 = std::vector<std::uint8_t>(kSlotBytes);
};

// The scaler's vector loads read up to 16 bytes past a row; the last memory
// row of a canvas (the top row of a bottom-up one, the bottom row of a
// top-down one) is followed only by the canvas's tail padding. Every format
// at even and odd sizes (I420 odd sizes, 4:2:2 and ARGB every size read past
// an unpadded canvas), both row orders; the frame is the same as from a
// picture with room to spare.
TEST(PlaceholderConversionTest, ReadsNoFurtherThanTheCanvasTailPadding) {
    struct Size {
        int width, rows;
    };
    Slots guarded, roomy;
    PlaceholderConversion conversion;
    for (const Size size : {Size{640, 480}, Size{1280, 720}, Size{640, 360}, Size{641, 481}, Size{333, 201},
                            Size{7, 5}, Size{2, 2}, Size{1, 1}}) {
        for (const bool topDown : {false, true}) {
            GuardedPicture picture(size.width, size.rows, topDown, platform::kCanvasTailPadding);
            ASSERT_TRUE(picture.ready());
            // The same picture with a whole page to spare after it.
            std::vector<std::uint8_t> copy(std::size_t(picture.picture().stride) * size.rows + 4096);
            std::memcpy(copy.data(), picture.picture().pixels, copy.size() - 4096);
            BgrPicture spare = picture.picture();
            spare.pixels = copy.data();
            for (int format = 0; format <= 3; ++format) {
                SCOPED_TRACE(testing::Message() << size.width << " x " << size.rows << (topDown ? " top-down" : "")
                                                << " format " << format);
                const PlaceholderConversion::Frame frame = conversion.convert(
                    picture.picture(), pixelFormatOf(format), topDown, guarded.slot0.data(), guarded.slot1.data());
                ASSERT_EQ(frame.byteCount, frameBytes(size.width, size.rows, format));
                const PlaceholderConversion::Frame reference = conversion.convert(
                    spare, pixelFormatOf(format), topDown, roomy.slot0.data(), roomy.slot1.data());
                ASSERT_EQ(reference.byteCount, frame.byteCount);
                EXPECT_EQ(std::memcmp(frame.bytes, reference.bytes, std::size_t(frame.byteCount)), 0);
            }
        }
    }
}

TEST(PlaceholderConversionTest, PictureWithoutTheScalerPaddingIsNotScaled) {
    Slots slots;
    PlaceholderConversion conversion;
    GuardedPicture picture(640, 480, false, 0);
    ASSERT_TRUE(picture.ready());
    for (int format = 1; format <= 3; ++format)
        EXPECT_EQ(
            conversion
                .convert(picture.picture(), pixelFormatOf(format), false, slots.slot0.data(), slots.slot1.data())
                .byteCount,
            0)
            << "format " << format;
    // Copying needs no padding.
    EXPECT_EQ(
        conversion.convert(picture.picture(), PixelFormat::kRgb24, false, slots.slot0.data(), slots.slot1.data())
            .byteCount,
        640 * 480 * 3);
    // Nothing to convert, or a size no slot holds.
    BgrPicture empty;
    EXPECT_EQ(conversion.convert(empty, PixelFormat::kYuy2, false, slots.slot0.data(), slots.slot1.data()).byteCount,
              0);
    GuardedPicture huge(4000, 2200, false, platform::kCanvasTailPadding);
    ASSERT_TRUE(huge.ready());
    EXPECT_EQ(conversion.convert(huge.picture(), PixelFormat::kArgb32, false, slots.slot0.data(), slots.slot1.data())
                  .byteCount,
              0);
}

}  // namespace
}  // namespace lumox
