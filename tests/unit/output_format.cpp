/*
 * Checks the arithmetic that places a picture in an output slot. fitPicture picks the rectangle,
 * slotPlanes turns that rectangle into plane pointers, strides and a byte count, and
 * formatFitsSlot accepts or refuses a frame size. The slotPlanes checks feed in fitPicture's
 * result for the same format, so a fitting error shows up there too. The last test pins codes,
 * offsets and fallbacks of the device contract.
 */
#include "output/output_format.h"

#include <gtest/gtest.h>

#include "output/device_contract.h"

namespace lumox {
namespace {

// A negative output height means bottom-up rows; expected lists width, height, x, y.
struct FitCase {
    const char* name;
    int sourceWidth, sourceHeight;
    OutputFormat output;
    FittedRect expected;
};

TEST(FitPicture, KeepsAspectRatioWithBars) {
    // Pillarbox widths come out as multiples of 8: 720 * 720 / 1280 = 405 becomes 400, and the
    // column is (1280 - 400) / 2 = 440.
    const FitCase cases[] = {
        {"letterbox 16:9 into 4:3", 1280, 720, {640, 480, 30, PixelFormat::kYuy2}, {640, 360, 0, 60}},
        {"pillarbox portrait", 720, 1280, {1280, 720, 30, PixelFormat::kRgb24}, {400, 720, 440, 0}},
        {"pillarbox bottom-up output", 720, 1280, {1280, -720, 30, PixelFormat::kArgb32}, {400, 720, 440, 0}},
        {"same aspect, smaller", 1920, 1080, {640, 360, 30, PixelFormat::kRgb24}, {640, 360, 0, 0}},
        {"same aspect, larger", 1280, 720, {1920, 1080, 30, PixelFormat::kYuy2}, {1920, 1080, 0, 0}},
        {"within 2-pixel tolerance", 1280, 721, {1280, 720, 30, PixelFormat::kRgb24}, {1280, 720, 0, 0}},
        {"3 pixels off brings bars", 1280, 722, {1280, 720, 30, PixelFormat::kRgb24}, {1272, 720, 4, 0}},
        {"I420 is stretched", 720, 1280, {1280, 720, 30, PixelFormat::kI420}, {1280, 720, 0, 0}},
        {"I420 letterbox case stretched", 1280, 720, {640, 480, 30, PixelFormat::kI420}, {640, 480, 0, 0}},
        // 1366 wide: the centred column (483) is odd; YUY2 pairs need an even one.
        {"YUY2 pillarbox column kept even", 720, 1280, {1366, 768, 30, PixelFormat::kYuy2}, {432, 768, 466, 0}},
        {"RGB pillarbox column as computed", 720, 1280, {1366, 768, 30, PixelFormat::kRgb24}, {432, 768, 467, 0}},
        {"empty source", 0, 720, {640, 480, 30, PixelFormat::kRgb24}, {0, 0, 0, 0}},
    };
    for (const FitCase& c : cases) {
        const FittedRect got = fitPicture(c.sourceWidth, c.sourceHeight, c.output);
        EXPECT_EQ(got.width, c.expected.width) << c.name;
        EXPECT_EQ(got.height, c.expected.height) << c.name;
        EXPECT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_EQ(got.y, c.expected.y) << c.name;
    }
}

TEST(SlotPlanes, RowsAndFrameSizes) {
    // Only an address to compare against; nothing is mapped there, so slotPlanes must compute
    // pointers without touching memory.
    std::uint8_t* slot = reinterpret_cast<std::uint8_t*>(0x100000);
    // Bottom-up RGB24: the first picture row lands on the last slot row.
    const OutputFormat bottomUp{640, -480, 30, PixelFormat::kRgb24};
    SlotPlanes planes = slotPlanes(slot, bottomUp, fitPicture(640, 480, bottomUp));
    EXPECT_EQ(planes.planes[0], slot + 479 * 1920);
    EXPECT_EQ(planes.strides[0], -1920);
    EXPECT_EQ(planes.byteCount, 921'600u);

    const OutputFormat argbUp{1280, -720, 30, PixelFormat::kArgb32};
    planes = slotPlanes(slot, argbUp, fitPicture(720, 1280, argbUp));
    // The picture is 400 wide at column 440, so its first row starts 440 pixels into the last slot
    // row, 719. The stride stays a full output row, 1280 * 4.
    EXPECT_EQ(planes.planes[0], slot + (719 * 1280 + 440) * 4);
    EXPECT_EQ(planes.strides[0], -5120);
    EXPECT_EQ(planes.byteCount, 1280u * 720 * 4);

    const OutputFormat yuy2{640, 480, 30, PixelFormat::kYuy2};
    planes = slotPlanes(slot, yuy2, fitPicture(1280, 720, yuy2));
    // The 60 bar rows above the picture are skipped, yet the byte count covers the whole frame,
    // bars included.
    EXPECT_EQ(planes.planes[0], slot + 60 * 640 * 2);
    EXPECT_EQ(planes.strides[0], 1280);
    EXPECT_EQ(planes.byteCount, 614'400u);

    const OutputFormat i420{640, 480, 30, PixelFormat::kI420};
    planes = slotPlanes(slot, i420, fitPicture(1280, 720, i420));
    // I420 is stretched, so no bar offset applies: luma takes 640 * 480 = 307,200 bytes and each
    // chroma plane 320 * 240 = 76,800.
    EXPECT_EQ(planes.planes[0], slot);
    EXPECT_EQ(planes.planes[1], slot + 307'200);
    EXPECT_EQ(planes.planes[2], slot + 384'000);
    EXPECT_EQ(planes.strides[1], 320);
    EXPECT_EQ(planes.strides[2], 320);
    EXPECT_EQ(planes.byteCount, 460'800u);
}

TEST(FormatFitsSlot, RefusesFramesLargerThanASlot) {
    EXPECT_TRUE(formatFitsSlot(3840, 2160, PixelFormat::kRgb24));  // 24,883,200 bytes
    EXPECT_TRUE(formatFitsSlot(3840, -2160, PixelFormat::kRgb24));
    EXPECT_FALSE(formatFitsSlot(3840, 2160, PixelFormat::kArgb32));  // 33 MB
    // One more column adds 2160 * 3 = 6,480 bytes, which is already too much.
    EXPECT_FALSE(formatFitsSlot(3841, 2160, PixelFormat::kRgb24));
    EXPECT_TRUE(formatFitsSlot(3840, 2160, PixelFormat::kYuy2));
    EXPECT_TRUE(formatFitsSlot(3840, 2160, PixelFormat::kI420));
    EXPECT_TRUE(formatFitsSlot(641, 361, PixelFormat::kI420));
    EXPECT_FALSE(formatFitsSlot(0, 480, PixelFormat::kRgb24));
    EXPECT_FALSE(formatFitsSlot(640, 0, PixelFormat::kRgb24));
    EXPECT_FALSE(formatFitsSlot(-640, 480, PixelFormat::kRgb24));
    // INT32_MIN has no positive counterpart, so plain negation to get the row count would
    // overflow.
    EXPECT_FALSE(formatFitsSlot(640, INT32_MIN, PixelFormat::kRgb24));
    // Just 200,000 bytes, so the byte count alone cannot be the reason for refusal.
    EXPECT_FALSE(formatFitsSlot(100000, 1, PixelFormat::kYuy2));
    // Unknown codes are judged at 4 bytes a pixel.
    EXPECT_TRUE(formatFitsSlot(640, 480, pixelFormatOf(7)));
    EXPECT_FALSE(formatFitsSlot(3840, 2160, pixelFormatOf(7)));
    // Unlike formatFitsSlot, frameBytes gives 0 for an unknown code, so a fitting format may still
    // have no frame size.
    EXPECT_EQ(frameBytes(pixelFormatOf(7), 640, 480), 0);
}

TEST(DeviceContract, CodesAndLayout) {
    // Each index adds 4 to the code; with true as first argument the index is ignored.
    EXPECT_EQ(vdev::cameraWriteCode(false, 0), 0x00222010u);
    EXPECT_EQ(vdev::cameraWriteCode(false, 2), 0x00222018u);
    EXPECT_EQ(vdev::cameraWriteCode(false, 3), 0x0022201Cu);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vdev::cameraWriteCode(true, i), 0x00222010u);
    EXPECT_EQ(vdev::kSlot1 + vdev::kSlotByteCount, 49'766'528u);
    EXPECT_EQ(vdev::kSlot0 + vdev::kSlotReady, 24'883'272u);
    // Indexes outside the table, above or below, fall back to entry 3.
    EXPECT_STREQ(vdev::mutexName(7), vdev::kMutexNames[3]);
    EXPECT_STREQ(vdev::eventName(-1), vdev::kEventNames[3]);
    // A zero interval cannot be divided by and yields 30; otherwise the rate is 10,000,000 /
    // interval.
    EXPECT_FLOAT_EQ(vdev::intervalToFps(0), 30.0f);
    EXPECT_FLOAT_EQ(vdev::intervalToFps(333'333), 30.00003f);
}

}  // namespace
}  // namespace lumox
