// The camera's format on its own: what it starts with, which changes it
// takes with and without the frame-slot mutex, and how a size it cannot take
// is recorded.
#include "output/camera_format.h"

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace lumox {
namespace {

TEST(CameraFormat, StartsFromTheInitialFormatOrItsDefaults) {
    const CameraFormat given(VideoFormat{1280, 720, 25.0f});
    EXPECT_EQ(given.width(), 1280);
    EXPECT_EQ(given.height(), 720);
    EXPECT_FLOAT_EQ(given.fps(), 25.0f);
    EXPECT_EQ(given.format(), PixelFormat::kI420);
    const CameraFormat unset(VideoFormat{0, 0, 0.0f});
    EXPECT_EQ(unset.width(), 640);
    EXPECT_EQ(unset.height(), 360);
    EXPECT_FLOAT_EQ(unset.fps(), 30.0f);
}

TEST(CameraFormat, ReconfigureChangesAllUnderTheMutexOrNothing) {
    test::TempConfigHome config;
    test::PrivateDeviceDir dir;
    const auto mutex = platform::NamedMutex::create("LumoxTestCameraFormatMutex");
    ASSERT_TRUE(mutex);
    CameraFormat format(VideoFormat{640, 360, 30.0f});
    const std::uint32_t before = format.generation();

    // Too large for a slot: refused before the mutex is even asked for.
    EXPECT_FALSE(format.reconfigure(mutex.get(), 30.0f, 16384, 16384, PixelFormat::kArgb32));
    EXPECT_EQ(test::storedFailure(), "<absent>");
    // No mutex (no link): recorded, nothing changed.
    EXPECT_FALSE(format.reconfigure(nullptr, 30.0f, 320, 240, PixelFormat::kYuy2));
    EXPECT_EQ(test::storedFailure(), "we:s:723");
    EXPECT_EQ(format.width(), 640);
    EXPECT_EQ(format.generation(), before);

    ASSERT_TRUE(format.reconfigure(mutex.get(), 15.0f, 320, -240, PixelFormat::kRgb24));
    const OutputFormat now = format.snapshot();
    EXPECT_EQ(now.width, 320);
    EXPECT_EQ(now.height, -240);
    EXPECT_FLOAT_EQ(now.fps, 15.0f);
    EXPECT_EQ(now.format, PixelFormat::kRgb24);
    EXPECT_EQ(format.generation(), before + 1);
    // The mutex was let go.
    EXPECT_EQ(mutex->lock(0), platform::WaitResult::kSignalled);
    mutex->unlock();
}

TEST(CameraFormat, AReportedSizeIsTakenAndReportedOnlyWhenTheSizeChanged) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        PixelFormat format;
        bool sized;     // what adoptReported returns
        bool advances;  // whether the generation moves on
    };
    CameraFormat format(VideoFormat{640, 360, 30.0f});
    for (const Case c :
         {Case{640, 360, PixelFormat::kI420, false, false}, Case{640, 360, PixelFormat::kYuy2, false, true},
          Case{1280, 720, PixelFormat::kYuy2, true, true}, Case{1280, -720, PixelFormat::kYuy2, true, true}}) {
        const std::uint32_t before = format.generation();
        EXPECT_EQ(format.adoptReported(c.width, c.height, c.format), c.sized) << c.width << "x" << c.height;
        EXPECT_EQ(format.generation() != before, c.advances) << c.width << "x" << c.height;
        EXPECT_EQ(format.height(), c.height);
        EXPECT_EQ(format.format(), c.format);
        EXPECT_FLOAT_EQ(format.fps(), 30.0f);  // the rate is kept
    }
}

TEST(CameraFormat, ARefusedRequestIsRecordedOncePerRequest) {
    test::TempConfigHome config;
    CameraFormat format(VideoFormat{640, 360, 30.0f});
    format.refuse(99999, 99999, 1);
    EXPECT_EQ(test::storedFailure(), "we:s:724");
    test::clearStoredFailure();
    format.refuse(99999, 99999, 1);  // the same request again
    EXPECT_EQ(test::storedFailure(), "<absent>");
    format.refuse(99999, 99999, 0);  // another one
    EXPECT_EQ(test::storedFailure(), "we:s:724");
    EXPECT_EQ(format.width(), 640);  // refusing changes nothing
}

}  // namespace
}  // namespace lumox
