// The frame writer's scaler: a large picture scaled on slice threads comes
// out byte for byte as on one thread, in every output format and layout the
// writer gives it; a small one stays on the caller's thread; a new size or
// format makes a new context.
#include "output/picture_scaler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "output/output_format.h"
#include "output_fixtures.h"

namespace lumox {
namespace {

// A picture with gradients and bars, so no row or column is like another.
AVFrame* structuredPicture(int width, int height) {
    return test::makeFrame(width, height, AV_PIX_FMT_YUV420P, [width, height](int x, int y) {
        return test::Rgb{std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height),
                         std::uint8_t(((x / 48) + (y / 48)) % 2 ? 200 : 40)};
    });
}

AVPixelFormat swscaleFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::kRgb24: return AV_PIX_FMT_BGR24;
    case PixelFormat::kYuy2: return AV_PIX_FMT_YUYV422;
    case PixelFormat::kI420: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_ARGB;
    }
}

// The picture fitted into a slot of `output` as the frame writer fits it,
// by `scaler`; the slot starts as 0x5A everywhere.
std::vector<std::uint8_t> written(PictureScaler& scaler, const AVFrame& picture, const OutputFormat& output) {
    std::vector<std::uint8_t> slot(frameBytes(output.format, output.width, output.height), 0x5A);
    const FittedRect fitted = fitPicture(picture.width, picture.height, output);
    const SlotPlanes planes = slotPlanes(slot.data(), output, fitted);
    const std::uint8_t* source[4] = {picture.data[0], picture.data[1], picture.data[2], picture.data[3]};
    EXPECT_TRUE(scaler.prepare(picture.width, picture.height, picture.format, fitted.width, fitted.height,
                               swscaleFormat(output.format)));
    EXPECT_TRUE(scaler.scale(source, picture.linesize, planes.planes, planes.strides));
    return slot;
}

int expectedThreads() { return std::clamp(int(std::thread::hardware_concurrency()), 1, PictureScaler::kMaxThreads); }

TEST(PictureScaler, SliceThreadsWriteWhatOneThreadWrites) {
    struct Case {
        const char* name;
        int sourceWidth, sourceHeight;
        OutputFormat output;
    };
    const Case cases[] = {
        {"RGB24 top-down", 1920, 1080, {1280, 720, 30, PixelFormat::kRgb24}},
        {"RGB24 bottom-up", 1920, 1080, {1280, -720, 30, PixelFormat::kRgb24}},
        {"YUY2", 1920, 1080, {1280, 720, 30, PixelFormat::kYuy2}},
        {"I420", 1920, 1080, {1280, 720, 30, PixelFormat::kI420}},
        {"ARGB32", 1920, 1080, {1280, 720, 30, PixelFormat::kArgb32}},
        {"YUY2 pillarbox", 1080, 1920, {1280, 720, 30, PixelFormat::kYuy2}},
        {"YUY2 same size", 1280, 720, {1280, 720, 30, PixelFormat::kYuy2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = structuredPicture(c.sourceWidth, c.sourceHeight);
        ASSERT_NE(picture, nullptr);
        PictureScaler threaded;
        PictureScaler single(false);
        const std::vector<std::uint8_t> many = written(threaded, *picture, c.output);
        const std::vector<std::uint8_t> one = written(single, *picture, c.output);
        EXPECT_EQ(threaded.threads(), expectedThreads());
        EXPECT_EQ(single.threads(), 1);
        EXPECT_TRUE(many == one);
        // The fitted picture was written (the slot is no longer all filler).
        EXPECT_NE(std::count(many.begin(), many.end(), std::uint8_t(0x5A)), std::ptrdiff_t(many.size()));
        av_frame_free(&picture);
    }
}

TEST(PictureScaler, SmallPicturesStayOnOneThreadAndAChangeMakesANewContext) {
    AVFrame* small = structuredPicture(640, 480);
    AVFrame* large = structuredPicture(1920, 1080);
    ASSERT_TRUE(small && large);
    const OutputFormat yuy2{640, 360, 30, PixelFormat::kYuy2};
    const OutputFormat argb{1280, 720, 30, PixelFormat::kArgb32};

    PictureScaler scaler;
    written(scaler, *small, yuy2);
    EXPECT_EQ(scaler.threads(), 1);
    // Each change of source, size or format is written as a fresh scaler
    // writes it, never with the context made before.
    for (int round = 0; round < 2; ++round) {
        PictureScaler fresh;
        EXPECT_TRUE(written(scaler, *large, argb) == written(fresh, *large, argb));
        EXPECT_EQ(scaler.threads(), expectedThreads());
        PictureScaler freshSmall;
        EXPECT_TRUE(written(scaler, *small, yuy2) == written(freshSmall, *small, yuy2));
        EXPECT_EQ(scaler.threads(), 1);
    }
    PictureScaler freshFormat;
    EXPECT_TRUE(written(scaler, *small, argb) == written(freshFormat, *small, argb));  // the format alone

    PictureScaler unprepared;
    const std::uint8_t* source[4] = {small->data[0], small->data[1], small->data[2], small->data[3]};
    std::vector<std::uint8_t> out(640 * 360 * 2);
    std::uint8_t* planes[4] = {out.data()};
    const int strides[4] = {640 * 2};
    EXPECT_FALSE(unprepared.scale(source, small->linesize, planes, strides));
    EXPECT_FALSE(unprepared.prepare(0, 480, AV_PIX_FMT_YUV420P, 640, 360, AV_PIX_FMT_YUYV422));
    av_frame_free(&small);
    av_frame_free(&large);
}

}  // namespace
}  // namespace lumox
