// The frame writer's scaler: every row of the picture holds what swscale on
// one thread computes for it and nothing outside the picture is written, in
// every output format and layout the writer gives it, on slice threads or
// not, also at widths swscale's block stores overrun; a small picture stays
// on the caller's thread; a new size or format makes a new context.
#include "output/picture_scaler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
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

// Bytes after the frame in every slot the tests write, to see stores past it.
constexpr std::size_t kGuardBytes = 4096;
constexpr std::uint8_t kFiller = 0x5A;

// The picture fitted into a slot of `output` as the frame writer fits it,
// by `scaler`; the slot (and kGuardBytes after it) starts as kFiller.
std::vector<std::uint8_t> written(PictureScaler& scaler, const AVFrame& picture, const OutputFormat& output) {
    std::vector<std::uint8_t> slot(frameBytes(output.format, output.width, output.height) + kGuardBytes, kFiller);
    const FittedRect fitted = fitPicture(picture.width, picture.height, output);
    const SlotPlanes planes = slotPlanes(slot.data(), output, fitted);
    const std::uint8_t* source[4] = {picture.data[0], picture.data[1], picture.data[2], picture.data[3]};
    EXPECT_TRUE(scaler.prepare(picture.width, picture.height, picture.format, fitted.width, fitted.height,
                               swscaleFormat(output.format)));
    EXPECT_TRUE(scaler.scale(source, picture.linesize, planes.planes, planes.strides));
    return slot;
}

// What the slot must hold: one plain swscale context scales the picture into
// roomy planes (rows twice as long as needed), and each row's own bytes are
// put where the layout wants them; every other byte stays kFiller.
std::vector<std::uint8_t> expected(const AVFrame& picture, const OutputFormat& output) {
    std::vector<std::uint8_t> slot(frameBytes(output.format, output.width, output.height) + kGuardBytes, kFiller);
    const FittedRect fitted = fitPicture(picture.width, picture.height, output);
    const SlotPlanes planes = slotPlanes(slot.data(), output, fitted);
    const AVPixelFormat format = swscaleFormat(output.format);
    SwsContext* context = sws_getContext(picture.width, picture.height, AVPixelFormat(picture.format), fitted.width,
                                         fitted.height, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    EXPECT_NE(context, nullptr);
    if (!context) return slot;
    int rowBytes[4] = {};
    int roomy[4] = {};
    av_image_fill_linesizes(rowBytes, format, fitted.width);
    av_image_fill_linesizes(roomy, format, fitted.width * 2 + 64);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    std::vector<std::uint8_t> store[4];
    std::uint8_t* roomyPlanes[4] = {};
    int rows[4] = {};
    for (int i = 0; i < 4 && rowBytes[i] > 0; ++i) {
        rows[i] = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(fitted.height, descriptor->log2_chroma_h) : fitted.height;
        store[i].assign(std::size_t(roomy[i]) * (rows[i] + 1), 0);
        roomyPlanes[i] = store[i].data();
    }
    sws_scale(context, picture.data, picture.linesize, 0, picture.height, roomyPlanes, roomy);
    sws_freeContext(context);
    for (int i = 0; i < 4 && rowBytes[i] > 0; ++i)
        for (int row = 0; row < rows[i]; ++row)
            std::memcpy(planes.planes[i] + std::ptrdiff_t(row) * planes.strides[i],
                        roomyPlanes[i] + std::ptrdiff_t(row) * roomy[i], std::size_t(rowBytes[i]));
    return slot;
}

int expectedThreads() { return std::clamp(int(std::thread::hardware_concurrency()), 1, PictureScaler::kMaxThreads); }

// The first byte where two slots differ, as "byte N (row R of the frame)".
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int rowBytes) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    if (at.first == a.end()) return "none";
    const std::ptrdiff_t index = at.first - a.begin();
    return "byte " + std::to_string(index) + " (row " + std::to_string(index / rowBytes) + ")";
}

TEST(PictureScaler, EveryRowAsOneThreadComputesItAndNothingOutsideThePicture) {
    struct Case {
        const char* name;
        int sourceWidth, sourceHeight;
        OutputFormat output;
        bool threads;  // whether the threaded scaler uses slice threads
    };
    const Case cases[] = {
        {"RGB24 top-down", 1920, 1080, {1280, 720, 30, PixelFormat::kRgb24}, true},
        {"RGB24 bottom-up", 1920, 1080, {1280, -720, 30, PixelFormat::kRgb24}, true},
        {"YUY2", 1920, 1080, {1280, 720, 30, PixelFormat::kYuy2}, true},
        {"I420", 1920, 1080, {1280, 720, 30, PixelFormat::kI420}, true},
        {"ARGB32", 1920, 1080, {1280, 720, 30, PixelFormat::kArgb32}, true},
        {"YUY2 pillarbox", 1080, 1920, {1280, 720, 30, PixelFormat::kYuy2}, true},
        // A 720p phone letterboxed into a 640 x 480 camera.
        {"YUY2 720p into 640x480", 1280, 720, {640, 480, 30, PixelFormat::kYuy2}, true},
        {"I420 720p into 640x480", 1280, 720, {640, 480, 30, PixelFormat::kI420}, true},
        // Widths that are no multiple of swscale's block: its stores run past
        // each row, into the row above when bottom-up, and across the slice
        // threads' boundaries.
        {"RGB24 bottom-up 1366", 1920, 1080, {1366, -768, 30, PixelFormat::kRgb24}, true},
        {"RGB24 top-down 1270", 1920, 1080, {1270, 720, 30, PixelFormat::kRgb24}, true},
        {"YUY2 1276", 1920, 1080, {1276, 720, 30, PixelFormat::kYuy2}, true},
        {"I420 portrait 1080 (chroma rows of 540)", 1920, 1080, {1080, 1920, 30, PixelFormat::kI420}, true},
        {"ARGB32 bottom-up 1366", 1920, 1080, {1366, -768, 30, PixelFormat::kArgb32}, true},
        // At the same size swscale copies or converts without scaling, on
        // the calling thread.
        {"YUY2 same size", 1280, 720, {1280, 720, 30, PixelFormat::kYuy2}, false},
        {"I420 same size 4K", 3840, 2160, {3840, 2160, 30, PixelFormat::kI420}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = structuredPicture(c.sourceWidth, c.sourceHeight);
        ASSERT_NE(picture, nullptr);
        const std::vector<std::uint8_t> want = expected(*picture, c.output);
        const int rowBytes = int(frameBytes(c.output.format, c.output.width, 1));
        PictureScaler threaded;
        PictureScaler single(false);
        // A few rounds: a slice thread's late store shows only now and then.
        for (int round = 0; round < 4; ++round) {
            const std::vector<std::uint8_t> many = written(threaded, *picture, c.output);
            EXPECT_EQ(firstDifference(many, want, rowBytes), "none") << "threaded, round " << round;
        }
        EXPECT_EQ(firstDifference(written(single, *picture, c.output), want, rowBytes), "none") << "one thread";
        EXPECT_EQ(threaded.threads(), c.threads ? expectedThreads() : 1);
        EXPECT_EQ(single.threads(), 1);
        // The fitted picture was written (the slot is no longer all filler).
        EXPECT_NE(std::count(want.begin(), want.end(), kFiller), std::ptrdiff_t(want.size()));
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
