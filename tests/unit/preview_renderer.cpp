// The preview renderer over the software Direct3D 9: surface settings, device
// creation, the Render path from the PreviewFrame to the render target, and
// what happens when devices are lost or the display changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "output/preview/preview_api.h"
#include "output/preview/preview_presenter.h"
#include "output/preview_frame.h"
#include "output_fixtures.h"
#include "software_d3d9_hooks.h"

namespace {

namespace d3d9 = lumox::platform::d3d9;
namespace hooks = lumox::platform::d3d9::test;
using lumox::PreviewApi;
using lumox::PreviewFrame;
using lumox::PreviewPresenter;

// Puts x in the red byte and y in the green byte over a base colour, so a swapped or shifted pixel
// shows: (2, 1) gives 0x00102030 + 0x020000 + 0x0100 = 0x00122130. The coordinates stay in their
// own bytes for x below 240 and y below 224; past that they carry into the next byte, so the tests
// that compare pixels keep to small pictures.
std::uint32_t pixelAt(std::int32_t x, std::int32_t y) {
    return 0x00102030u + std::uint32_t(x) * 0x010000u + std::uint32_t(y) * 0x0100u;
}

// A default config apart from the monitors. Tests that break something use it to put the system
// right again while keeping the adapter layout they started with.
hooks::Config withMonitors(const std::vector<d3d9::Rect>& monitors) {
    hooks::Config config;
    config.monitors = monitors;
    return config;
}

// Reads one pixel from tightly packed rows of 4-byte pixels: with a width of 64, (40, 20) is at
// byte (20 * 64 + 40) * 4 = 5280. The bytes are copied out because a byte buffer may not be read
// through a 32-bit pointer.
std::uint32_t targetPixel(const std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t x,
                          std::int32_t y) {
    std::uint32_t value;
    std::memcpy(&value, pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4, 4);
    return value;
}

// The frame and the preview of the seven exports, as the export layer makes
// them, over the software Direct3D.
class PreviewRenderer : public ::testing::Test {
protected:
    void SetUp() override { start(hooks::Config{}); }

    // May be called again in the middle of a test, which is how the table tests give each case a
    // new system. The preview is destroyed before the reset, so nothing it holds from the old
    // system is released into the new one, and clearing the frame keeps a picture from an earlier
    // case from waiting in the next.
    void start(const hooks::Config& config) {
        preview.destroy();
        hooks::reset(config);
        PreviewFrame& frame = frame_;
        frame.pending.store(false);
        frame.width = 0;
        frame.height = 0;
    }

    void TearDown() override {
        preview.destroy();
        // Destroy releases every device and surface and the hidden window.
        const hooks::Counters c = hooks::counters();
        // Read after destroy, so each test also checks for leaks, including those that end with a
        // lost device or a failed creation.
        EXPECT_EQ(c.devicesAlive, 0);
        EXPECT_EQ(c.surfacesAlive, 0);
        EXPECT_FALSE(hooks::hiddenWindowExists());
        frame_.pending.store(false);
    }

    // Writes a picture into the PreviewFrame the way the frame writer does.
    void writePicture(std::int32_t width, std::int32_t height) {
        // While pending is set the pixels belong to the renderer, so writing starts only once it
        // is clear. The size and pendingIn are filled in before the release store of pending; a
        // reader that sees pending with an acquire load therefore sees the whole picture as well.
        PreviewFrame& frame = frame_;
        ASSERT_FALSE(frame.pending.load(std::memory_order_acquire));
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t value = pixelAt(x, y);
                std::memcpy(frame.pixels + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4, &value, 4);
            }
        frame.width = width;
        frame.height = height;
        frame.pendingIn = nullptr;  // in the frame's pixels
        frame.pending.store(true, std::memory_order_release);
    }

    bool pending() { return frame_.pending.load(std::memory_order_acquire); }

    void* backBuffer(std::int32_t expected = 0) {
        // Starts as a non-null value, so a test that expects nullptr proves the call wrote it and
        // did not just leave the caller's pointer alone.
        void* surface = reinterpret_cast<void*>(1);
        EXPECT_EQ(preview.getBackBufferNoRef(&surface), expected);
        return surface;
    }

    // Expects rather than asserts, since an assertion cannot return from a function that gives a
    // value. For an unknown surface the test is marked failed and goes on with a default info.
    hooks::SurfaceInfo describe(void* surface) {
        hooks::SurfaceInfo info;
        EXPECT_TRUE(hooks::describeSurface(surface, info));
        return info;
    }

    // Declared before the preview, which works on this very frame: members are destroyed in
    // reverse order, so the frame outlives the preview.
    PreviewFrame frame_;
    PreviewApi preview{frame_};
};

TEST_F(PreviewRenderer, FirstBackBufferIsA1024SquareOpaqueRenderTargetOnAdapter0) {
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);
    const hooks::SurfaceInfo info = describe(surface);
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.height, 1024);
    EXPECT_EQ(info.format, d3d9::Format::kX8R8G8B8);
    EXPECT_TRUE(info.renderTarget);
    EXPECT_EQ(info.multiSampleType, 0u);
    EXPECT_TRUE(info.deviceIsEx);
    EXPECT_FALSE(info.lockable);  // lockable only without 9Ex
    EXPECT_TRUE(hooks::hiddenWindowExists());
    // Asked again without changes: the same surface, nothing recreated.
    EXPECT_EQ(backBuffer(), surface);
    EXPECT_EQ(hooks::counters().renderTargetsCreated, 1);
}

TEST_F(PreviewRenderer, DevicesAreWindowedOneByOneAndMultithreaded) {
    struct Case {
        bool has9Ex;
        bool hardwareTransformAndLight;
        std::uint32_t vertexProcessing;
    };
    // The two switches are crossed to show that they act apart: 9Ex decides the kind of device,
    // transform and light decides the vertex processing flag. Two monitors give two devices, one
    // for each adapter.
    for (const Case& c : {Case{true, true, d3d9::kCreateHardwareVertexProcessing},
                          Case{false, true, d3d9::kCreateHardwareVertexProcessing},
                          Case{true, false, d3d9::kCreateSoftwareVertexProcessing},
                          Case{false, false, d3d9::kCreateSoftwareVertexProcessing}}) {
        SCOPED_TRACE(testing::Message() << "9Ex " << c.has9Ex << " T&L " << c.hardwareTransformAndLight);
        hooks::Config config;
        config.has9Ex = c.has9Ex;
        config.hardwareTransformAndLight = c.hardwareTransformAndLight;
        config.monitors = {d3d9::Rect{0, 0, 800, 600}, d3d9::Rect{800, 0, 1600, 600}};
        start(config);
        ASSERT_NE(backBuffer(), nullptr);
        const auto devices = hooks::liveDevices();
        // Has to stop the test when it fails, because the loop below indexes both devices.
        ASSERT_EQ(devices.size(), 2u);
        for (std::uint32_t i = 0; i < 2; ++i) {
            const hooks::DeviceInfo& d = devices[i];
            EXPECT_EQ(d.adapter, i);
            EXPECT_EQ(d.isEx, c.has9Ex);
            EXPECT_EQ(d.behaviorFlags, c.vertexProcessing | d3d9::kCreateMultithreaded | d3d9::kCreateFpuPreserve);
            EXPECT_NE(d.focusWindow, nullptr);
            EXPECT_EQ(d.parameters.backBufferWidth, 1u);
            EXPECT_EQ(d.parameters.backBufferHeight, 1u);
            EXPECT_EQ(d.parameters.backBufferFormat, d3d9::Format::kUnknown);
            EXPECT_EQ(d.parameters.backBufferCount, 0u);
            EXPECT_EQ(d.parameters.multiSampleType, 0u);
            EXPECT_EQ(d.parameters.swapEffect, d3d9::SwapEffect::kDiscard);
            EXPECT_EQ(d.parameters.deviceWindow, nullptr);
            EXPECT_TRUE(d.parameters.windowed);
            EXPECT_EQ(d.cullMode, d3d9::kCullNone);
            EXPECT_EQ(d.lighting, 0);
        }
        // Destroyed here and not left to the next start, which resets the counters and would hide
        // a device left alive by this case.
        preview.destroy();
        EXPECT_EQ(hooks::counters().devicesAlive, 0);
    }
}

TEST_F(PreviewRenderer, SameSizeTwiceMarksTheSettingsOnce) {
    ASSERT_NE(backBuffer(), nullptr);
    EXPECT_EQ(preview.setSize(640, 480), 0);
    // Setting a size only marks the settings; the surface is made by the next request for the back
    // buffer. That is why the count goes from 1 to 2 below and not here.
    EXPECT_TRUE(preview.presenter()->surfaceSettingsChanged());
    void* first = backBuffer();
    EXPECT_EQ(hooks::counters().renderTargetsCreated, 2);
    EXPECT_EQ(describe(first).width, 640);
    EXPECT_EQ(describe(first).height, 480);

    EXPECT_EQ(preview.setSize(640, 480), 0);
    EXPECT_FALSE(preview.presenter()->surfaceSettingsChanged());
    EXPECT_EQ(backBuffer(), first);
    EXPECT_EQ(hooks::counters().renderTargetsCreated, 2);

    // One dimension differing is a change.
    preview.setSize(640, 481);
    EXPECT_EQ(describe(backBuffer()).height, 481);
    EXPECT_EQ(hooks::counters().renderTargetsCreated, 3);
}

TEST_F(PreviewRenderer, AlphaIsAFlagSoFiveAfterOneChangesNothing) {
    ASSERT_NE(backBuffer(), nullptr);
    preview.setAlpha(1);
    void* withAlpha = backBuffer();
    EXPECT_EQ(describe(withAlpha).format, d3d9::Format::kA8R8G8B8);
    // Taken after the alpha surface was made, so a render target created because of the 5 would
    // raise the count above it.
    const int created = hooks::counters().renderTargetsCreated;

    EXPECT_EQ(preview.setAlpha(5), 0);
    EXPECT_FALSE(preview.presenter()->surfaceSettingsChanged());
    EXPECT_EQ(backBuffer(), withAlpha);
    EXPECT_EQ(hooks::counters().renderTargetsCreated, created);

    preview.setAlpha(0);
    EXPECT_EQ(describe(backBuffer()).format, d3d9::Format::kX8R8G8B8);
}

TEST_F(PreviewRenderer, MultisamplingNeeds9ExAndASupportedCount) {
    struct Case {
        bool has9Ex;
        std::uint32_t desired;
        std::uint32_t maxSupported;
        std::uint32_t expected;
    };
    // A count is used when 9Ex is there, it is at least 2 and the system supports it. Otherwise
    // multisampling is off rather than reduced: 8 wanted with 4 supported gives 0, not 4. The case
    // of 2 with 2 supported holds the upper limit as inclusive.
    for (const Case& c : {Case{true, 4, 8, 4}, Case{false, 4, 8, 0}, Case{true, 1, 8, 0}, Case{true, 0, 8, 0},
                          Case{true, 8, 4, 0}, Case{true, 2, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << "9Ex " << c.has9Ex << " desired " << c.desired << " max "
                                        << c.maxSupported);
        hooks::Config config;
        config.has9Ex = c.has9Ex;
        config.maxMultiSamples = c.maxSupported;
        start(config);
        // Given before the first back buffer of this case exists; the setting is kept and applies
        // to the first surface made.
        preview.setNumDesiredSamples(c.desired);
        void* surface = backBuffer();
        ASSERT_NE(surface, nullptr);
        const hooks::SurfaceInfo info = describe(surface);
        EXPECT_EQ(info.multiSampleType, c.expected);
        EXPECT_EQ(info.lockable, !c.has9Ex);
        // Once the surface is made the presenter reports the count it really uses, not the one
        // asked for: after 8 with a maximum of 4 it reads 0.
        EXPECT_EQ(preview.presenter()->desiredSamples(), c.expected);
    }
}

TEST_F(PreviewRenderer, DisplayChangeGivesNullOnceThenANewSurface) {
    void* before = backBuffer();
    ASSERT_NE(before, nullptr);
    const int devices = hooks::counters().devicesCreated;

    hooks::changeDisplay();
    // Success with a null surface is a valid answer that tells the caller to ask again. It differs
    // from a lost device, where the same call already returns a rebuilt surface.
    EXPECT_EQ(backBuffer(0), nullptr);
    EXPECT_EQ(hooks::counters().devicesAlive, 0);  // everything released
    EXPECT_TRUE(hooks::hiddenWindowExists());      // but the window stays
    hooks::SurfaceInfo gone;
    EXPECT_FALSE(hooks::describeSurface(before, gone));

    void* after = backBuffer();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(hooks::counters().devicesCreated, devices + 1);
    EXPECT_EQ(describe(after).width, 1024);
}

TEST_F(PreviewRenderer, DisplayChangeWithANewAdapterLayoutRebuildsForIt) {
    ASSERT_NE(backBuffer(), nullptr);
    EXPECT_EQ(preview.presenter()->adapterCount(), 1u);
    hooks::Config config = hooks::config();
    // The second monitor lies to the left of the first, so its coordinates are negative. The point
    // (-5, 5) used below is inside it and picks adapter 1.
    config.monitors = {d3d9::Rect{0, 0, 1280, 720}, d3d9::Rect{-1280, 0, 0, 720}, d3d9::Rect{1280, 0, 2560, 720}};
    hooks::configure(config);
    hooks::changeDisplay();
    // The first request after the change only releases the old devices; the second one builds
    // renderers for the three monitors now present.
    EXPECT_EQ(backBuffer(), nullptr);
    ASSERT_NE(backBuffer(), nullptr);
    EXPECT_EQ(preview.presenter()->adapterCount(), 3u);
    EXPECT_EQ(hooks::counters().devicesAlive, 3);
    preview.setAdapter(-5, 5);
    EXPECT_EQ(describe(backBuffer()).adapter, 1u);
}

TEST_F(PreviewRenderer, SetAdapterPicksTheMonitorContainingThePoint) {
    hooks::Config config;
    config.monitors = {d3d9::Rect{0, 0, 1920, 1080}, d3d9::Rect{1920, 0, 3840, 1080}};
    start(config);
    // Before the renderers exist it has nothing to choose from.
    preview.setAdapter(2000, 10);
    EXPECT_EQ(describe(backBuffer()).adapter, 0u);

    struct Case {
        std::int32_t x, y;
        std::uint32_t adapter;
    };
    // The order of the cases matters, because a point on no monitor leaves the current adapter as
    // it is: (-5000, -5000) stays on 1 after (2000, 10) chose it, and so do (100, 1080) and (3840,
    // 500). Left and top edges belong to a monitor, right and bottom edges do not: x = 1919 is on
    // adapter 0 and x = 1920 on adapter 1.
    for (const Case& c : {Case{2000, 10, 1}, Case{-5000, -5000, 1}, Case{1919, 1079, 0}, Case{1920, 0, 1},
                          Case{100, 1080, 1}, Case{3840, 500, 1}, Case{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(preview.setAdapter(c.x, c.y), 0);
        EXPECT_EQ(describe(backBuffer()).adapter, c.adapter);
    }
}

TEST_F(PreviewRenderer, ALostDeviceReleasesEverythingAndTheNextCallRebuilds) {
    for (bool has9Ex : {true, false}) {
        SCOPED_TRACE(testing::Message() << "9Ex " << has9Ex);
        hooks::Config config;
        config.has9Ex = has9Ex;
        config.monitors = {d3d9::Rect{0, 0, 100, 100}, d3d9::Rect{100, 0, 200, 100}};
        start(config);
        preview.setSize(64, 32);
        preview.setAdapter(150, 50);  // no renderers yet: stays on adapter 0
        ASSERT_NE(backBuffer(), nullptr);
        preview.setAdapter(150, 50);
        void* before = backBuffer();
        EXPECT_EQ(describe(before).adapter, 1u);

        // Loses the device of the adapter in use, the second one, so the adapter 0 expected below
        // can only come from a rebuild.
        hooks::loseDevices(1);
        void* after = backBuffer();
        ASSERT_NE(after, nullptr);
        const hooks::SurfaceInfo info = describe(after);
        EXPECT_EQ(info.adapter, 0u);  // rebuilt renderers start again on adapter 0
        EXPECT_EQ(info.width, 64);    // with the stored settings
        EXPECT_EQ(info.height, 32);
        // Two monitors built twice make four devices, of which the first two must have been
        // released. The whole set is replaced even though one device was lost.
        EXPECT_EQ(hooks::counters().devicesCreated, 4);
        EXPECT_EQ(hooks::counters().devicesAlive, 2);
    }
}

TEST_F(PreviewRenderer, SetAdapterAlsoDropsDeadDevices) {
    ASSERT_NE(backBuffer(), nullptr);
    hooks::loseDevices(0);
    preview.setAdapter(10, 10);
    EXPECT_EQ(hooks::counters().devicesAlive, 0);
    // Setting the adapter drops the renderers but does not build new ones. Until the next back
    // buffer is asked for, rendering finds no renderer and returns 0.
    EXPECT_EQ(preview.presenter()->currentRenderer(), nullptr);
    EXPECT_EQ(preview.render(), 0);
    EXPECT_NE(backBuffer(), nullptr);
}

TEST_F(PreviewRenderer, AnOccludedDeviceIsNotDead) {
    void* surface = backBuffer();
    hooks::occludeDevices(0);
    // The same surface and a single device created show that an occluded device is kept. Treating
    // it as lost would throw the surfaces away while the device can still be used.
    EXPECT_EQ(backBuffer(), surface);
    EXPECT_EQ(hooks::counters().devicesCreated, 1);
}

TEST_F(PreviewRenderer, PictureIsCopiedRowByRowAndStretchedOntoTheRenderTarget) {
    preview.setSize(6, 4);
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);
    writePicture(3, 2);
    EXPECT_EQ(preview.render(), 0);
    EXPECT_FALSE(pending());
    EXPECT_EQ(hooks::counters().lastStretchWidth, 3);  // the whole picture went in
    EXPECT_EQ(hooks::counters().lastStretchHeight, 2);

    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(hooks::readSurface(surface, pixels, width, height));
    ASSERT_EQ(width, 6);
    ASSERT_EQ(height, 4);
    // Each source pixel covers 2 x 2 target pixels: target (5, 3) comes from source (2, 1) and
    // must read 0xFF122130. The top byte is set in the expected value because the target is
    // opaque, while the picture was written with 0 there.
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(targetPixel(pixels, 6, x, y), pixelAt(x / 2, y / 2) | 0xFF000000u) << x << "," << y;

    // Halving: 8 x 4 onto 4 x 2 takes every other pixel.
    preview.setSize(4, 2);
    // Asked for again because the new size takes effect here; the surface obtained before was the
    // 6 x 4 one and is no longer the target.
    surface = backBuffer();
    writePicture(8, 4);
    EXPECT_EQ(preview.render(), 0);
    ASSERT_TRUE(hooks::readSurface(surface, pixels, width, height));
    // Target (3, 1) comes from source (6, 2), which is 0x00162230 before the opaque top byte. A
    // picture cropped to the target size would give (3, 1) instead.
    for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(targetPixel(pixels, 4, x, y), pixelAt(x * 2, y * 2) | 0xFF000000u) << x << "," << y;
}

TEST_F(PreviewRenderer, OffscreenSurfaceIsRecreatedOnlyWhenThePictureSizeChanges) {
    ASSERT_NE(backBuffer(), nullptr);
    // The third number is the running total of off-screen surfaces. 320 x 240 and 240 x 320 have
    // the same number of bytes, so the surface has to be matched by width and height, not by its
    // size in memory.
    for (auto [w, h, created] : {std::tuple{320, 240, 1}, std::tuple{320, 240, 1}, std::tuple{240, 320, 2},
                                 std::tuple{240, 320, 2}, std::tuple{1920, 1080, 3}}) {
        writePicture(w, h);
        EXPECT_EQ(preview.render(), 0);
        EXPECT_FALSE(pending());
        EXPECT_EQ(hooks::counters().offscreenSurfacesCreated, created) << w << "x" << h;
    }
    // One stretch for each of the five pictures: keeping the off-screen surface must not skip the
    // drawing.
    EXPECT_EQ(hooks::counters().stretchRects, 5);
}

// Once a picture is drawn its surface is handed to the frame: the frame sink
// converts the next picture of that size straight into it (the frame's own
// pixels stay untouched) and Render only unlocks and stretches it. A picture
// of another size goes through the pixels; a surface that goes (Destroy)
// takes its waiting picture with it.
TEST_F(PreviewRenderer, APictureOfTheDrawnSizeIsConvertedStraightIntoTheSurface) {
    preview.setSize(64, 32);
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);
    writePicture(64, 32);
    ASSERT_EQ(preview.render(), 0);

    constexpr std::size_t kPictureBytes = 64 * 32 * 4;
    // A marker over the whole picture area. If the offer below converted into the frame's pixels
    // rather than the surface, the byte check after it would find the change.
    std::memset(frame_.pixels, 0x55, kPictureBytes);
    AVFrame* red = lumox::test::makeSolidFrame(64, 32, AV_PIX_FMT_YUV420P, {255, 0, 0});
    ASSERT_TRUE(frame_.offer(*red, AV_PIX_FMT_YUV420P));
    EXPECT_NE(frame_.pendingIn, nullptr);
    for (std::size_t i = 0; i < kPictureBytes; ++i) ASSERT_EQ(frame_.pixels[i], 0x55) << i;
    const hooks::Counters before = hooks::counters();
    ASSERT_EQ(preview.render(), 0);
    EXPECT_FALSE(pending());
    const hooks::Counters after = hooks::counters();
    EXPECT_EQ(after.stretchRects, before.stretchRects + 1);
    EXPECT_EQ(after.locks, before.locks + 1);  // handed out again, nothing copied in
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(hooks::readSurface(surface, pixels, width, height));
    // A point well inside the solid picture. The colour went through YUV and back, which does not
    // keep exact values, so the checks take a strong red and a weak blue rather than one exact
    // number.
    const std::uint32_t shown = targetPixel(pixels, 64, 40, 20);
    EXPECT_GT((shown >> 16) & 0xFF, 0xC0u);  // red in X8R8G8B8
    EXPECT_LT(shown & 0xFF, 0x40u);

    AVFrame* blue = lumox::test::makeSolidFrame(32, 16, AV_PIX_FMT_YUV420P, {0, 0, 255});
    ASSERT_TRUE(frame_.offer(*blue, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(frame_.pendingIn, nullptr);  // another size: into the pixels
    ASSERT_EQ(preview.render(), 0);
    ASSERT_TRUE(hooks::readSurface(surface, pixels, width, height));
    // The 32 x 16 picture is stretched over the whole 64 x 32 target, so the point that was red is
    // now blue, the lowest byte of the pixel.
    EXPECT_GT(targetPixel(pixels, 64, 40, 20) & 0xFF, 0xC0u);
    EXPECT_EQ(hooks::counters().lastStretchWidth, 32);

    // Into the (now 32 x 16) surface, then the surfaces go before it is drawn.
    ASSERT_TRUE(frame_.offer(*blue, AV_PIX_FMT_YUV420P));
    EXPECT_NE(frame_.pendingIn, nullptr);
    preview.destroy();
    // The waiting picture was in the surface just released. Were pending still set, the frame
    // would offer a picture whose memory is gone, and a writer waiting for pending to clear would
    // get no further.
    EXPECT_FALSE(pending());
    av_frame_free(&red);
    av_frame_free(&blue);
}

TEST_F(PreviewRenderer, RenderWithoutANewPictureReturns0AndDrawsNothing) {
    // Before the presenter exists, and before there is a renderer.
    EXPECT_EQ(preview.render(), 0);
    EXPECT_EQ(preview.presenter(), nullptr);
    preview.setSize(4, 4);
    writePicture(4, 4);
    EXPECT_EQ(preview.render(), 0);
    // With no renderer the picture is left waiting and render still returns 0, so its result alone
    // does not tell whether anything was drawn.
    EXPECT_TRUE(pending());  // nobody drew it
    // Taken back by hand, as writePicture refuses to overwrite a picture that is still pending.
    frame_.pending.store(false);

    void* surface = backBuffer();
    writePicture(4, 4);
    ASSERT_EQ(preview.render(), 0);
    std::vector<std::uint8_t> drawn;
    std::int32_t w, h;
    ASSERT_TRUE(hooks::readSurface(surface, drawn, w, h));
    const hooks::Counters before = hooks::counters();

    // The writer put new pixels in but has not set pending: nothing is read.
    std::memset(frame_.pixels, 0x55, 64);
    // The 64 bytes changed are the whole 4 x 4 picture, so a render that ignored pending would
    // alter the target. The second call shows that repeating it changes nothing either.
    EXPECT_EQ(preview.render(), 0);
    EXPECT_EQ(preview.render(), 0);
    const hooks::Counters after = hooks::counters();
    EXPECT_EQ(after.stretchRects, before.stretchRects);
    EXPECT_EQ(after.locks, before.locks);
    std::vector<std::uint8_t> still;
    ASSERT_TRUE(hooks::readSurface(surface, still, w, h));
    EXPECT_EQ(still, drawn);
}

TEST_F(PreviewRenderer, PendingStaysSetUntilAStretchRectSucceeds) {
    preview.setSize(2, 2);
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);

    // A failing off-screen surface, a failing StretchRect, a lost device: the
    // picture stays pending and is drawn once the device works again.
    hooks::Config config = hooks::config();
    config.offscreenCreationResult = d3d9::kOutOfMemory;
    hooks::configure(config);
    writePicture(2, 2);
    // Unlike a missing renderer, a failing one hands its error to the caller. Pending is cleared
    // only after a successful stretch, so the same picture is tried again by each render below.
    EXPECT_EQ(preview.render(), d3d9::kOutOfMemory);
    EXPECT_TRUE(pending());

    config.offscreenCreationResult = d3d9::kOk;
    config.stretchRectResult = d3d9::kInvalidCall;
    hooks::configure(config);
    EXPECT_EQ(preview.render(), d3d9::kInvalidCall);
    EXPECT_TRUE(pending());

    config.stretchRectResult = d3d9::kOk;
    hooks::configure(config);
    hooks::loseDevices(0);
    // Render reports the lost device but does not rebuild it; that is left to the request for the
    // back buffer further down.
    EXPECT_EQ(preview.render(), d3d9::kDeviceLost);
    EXPECT_TRUE(pending());
    // The counter covers successful stretches only: the one that failed with kInvalidCall is not
    // in it.
    EXPECT_EQ(hooks::counters().stretchRects, 0);

    surface = backBuffer();  // drops the dead device and rebuilds
    ASSERT_NE(surface, nullptr);
    // The picture was written into the frame's own pixels, not into a surface, so it survives the
    // loss and the rebuilding of the device.
    EXPECT_TRUE(pending());
    EXPECT_EQ(preview.render(), 0);
    EXPECT_FALSE(pending());
    std::vector<std::uint8_t> pixels;
    std::int32_t w, h;
    ASSERT_TRUE(hooks::readSurface(surface, pixels, w, h));
    EXPECT_EQ(targetPixel(pixels, 2, 1, 1), pixelAt(1, 1) | 0xFF000000u);
}

TEST_F(PreviewRenderer, EveryPictureFromAWriterThreadArrivesWhole) {
    // The frame writer on its own thread hands over pictures filled with their
    // number; every picture drawn must be one whole picture, in order.
    constexpr int kPictures = 200;
    constexpr std::int32_t kSide = 48;
    preview.setSize(kSide, kSide);
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        PreviewFrame& frame = frame_;
        // Numbers 1 to 200 fit in a byte, so every byte of a picture can carry its number, and
        // none is 0, the value that last starts from.
        for (int k = 1; k <= kPictures; ++k) {
            while (frame.pending.load(std::memory_order_acquire)) std::this_thread::yield();
            std::memset(frame.pixels, k, std::size_t(kSide) * kSide * 4);
            frame.width = kSide;
            frame.height = kSide;
            frame.pending.store(true, std::memory_order_release);
        }
        done.store(true);
    });
    int drawn = 0, last = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The order of the two tests matters. The writer sets pending for its last picture before it
    // sets done, so reading done first and pending second cannot miss that picture. With pending
    // read first, both stores could fall between the two reads and the loop would end one picture
    // short.
    while ((!done.load() || pending()) && std::chrono::steady_clock::now() < deadline) {
        const int before = hooks::counters().stretchRects;
        ASSERT_EQ(preview.render(), 0);
        // Render returns 0 with or without a picture, so the count of stretches tells whether one
        // was drawn. Reading the target anyway would see the previous picture again and fail the
        // check for a rising number.
        if (hooks::counters().stretchRects == before) continue;
        ++drawn;
        std::vector<std::uint8_t> pixels;
        std::int32_t w, h;
        ASSERT_TRUE(hooks::readSurface(surface, pixels, w, h));
        const int value = pixels[0];
        EXPECT_GT(value, last);
        last = value;
        // The fourth byte of each pixel is skipped: the target is opaque and does not keep the
        // picture's value there. In the other three bytes a second number would mean that two
        // pictures were mixed.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (i % 4 != 3 && pixels[i] != value) FAIL() << "picture " << value << " torn at byte " << i;
    }
    writer.join();
    EXPECT_EQ(drawn, kPictures);
    EXPECT_EQ(last, kPictures);
}

TEST_F(PreviewRenderer, APictureThatDoesNotFitTheBufferIsDroppedUnread) {
    void* surface = backBuffer();
    ASSERT_NE(surface, nullptr);
    struct Case {
        std::int32_t width, height;
    };
    PreviewFrame& frame = frame_;
    // The sizes are chosen to get past careless checks: -640 x -480 has a positive product, and
    // 65536 x 65536 is 2^32, which becomes 0 in 32 bits. A picture that is refused still clears
    // pending, or the writer would wait on it for good.
    for (const Case& c : {Case{0, 480}, Case{640, 0}, Case{-640, -480}, Case{3840, 2161}, Case{65536, 65536}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        frame.width = c.width;
        frame.height = c.height;
        frame.pending.store(true, std::memory_order_release);
        EXPECT_EQ(preview.render(), 0);
        EXPECT_FALSE(pending());  // the writer may give the next picture
    }
    // No lock and no off-screen surface for any of the cases: the size is judged before anything
    // is created or read.
    EXPECT_EQ(hooks::counters().locks, 0);
    EXPECT_EQ(hooks::counters().offscreenSurfacesCreated, 0);

    // The largest picture that fits is drawn.
    frame.width = PreviewFrame::kMaxWidth;
    frame.height = PreviewFrame::kMaxHeight;
    frame.pending.store(true, std::memory_order_release);
    EXPECT_EQ(preview.render(), 0);
    EXPECT_FALSE(pending());
    EXPECT_EQ(hooks::counters().stretchRects, 1);
}

TEST_F(PreviewRenderer, FailuresOfTheSystemAreReportedAndRecoveredFrom) {
    // Each case holds the change that breaks the system and the code the back buffer request must
    // return. Lasting failures come back as errors; a device lost during creation gives 0 with a
    // null surface, as it may work on the next call.
    struct Case {
        const char* name;
        void (*breakIt)(hooks::Config&);
        std::int32_t result;
    };
    const Case cases[] = {
        {"no d3d9.dll", [](hooks::Config& c) { c.libraryAvailable = false; }, d3d9::kFail},
        {"Direct3DCreate9 null",
         [](hooks::Config& c) {
             // 9Ex has to be off, since with it the renderer would not reach the plain
             // Direct3DCreate9 that is made to return null.
             c.has9Ex = false;
             c.create9ReturnsNull = true;
         },
         d3d9::kFail},
        {"Direct3DCreate9Ex fails", [](hooks::Config& c) { c.create9ExResult = d3d9::kNotAvailable; },
         d3d9::kNotAvailable},
        {"no window class", [](hooks::Config& c) { c.hiddenWindowFails = true; }, d3d9::kFail},
        {"device creation fails", [](hooks::Config& c) { c.deviceCreationResult = d3d9::kNotAvailable; },
         d3d9::kNotAvailable},
        {"device lost at creation", [](hooks::Config& c) { c.deviceCreationResult = d3d9::kDeviceLost; }, 0},
        {"render target fails", [](hooks::Config& c) { c.renderTargetCreationResult = d3d9::kOutOfMemory; },
         d3d9::kOutOfMemory},
        {"device lost at render target", [](hooks::Config& c) { c.renderTargetCreationResult = d3d9::kDeviceLost; },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks::Config config;
        config.monitors = {d3d9::Rect{0, 0, 10, 10}, d3d9::Rect{10, 0, 20, 10}};
        c.breakIt(config);
        start(config);
        EXPECT_EQ(backBuffer(c.result), nullptr);
        EXPECT_EQ(preview.render(), 0);
        // Each live device owns one implicit back buffer, so equal counts mean that no render
        // target was left behind, whether the devices were kept or released after the failure.
        EXPECT_EQ(hooks::counters().surfacesAlive, hooks::counters().devicesAlive);  // only implicit back buffers

        // Repairs the system under the same preview: configure is used rather than start, which
        // would destroy the preview and prove nothing about recovery.
        hooks::configure(withMonitors(config.monitors));
        void* surface = backBuffer();
        EXPECT_NE(surface, nullptr);
        EXPECT_EQ(hooks::counters().devicesAlive, 2);
    }
}

TEST_F(PreviewRenderer, UnsupportedSurfaceFormatKeepsTheSettingsMarked) {
    for (bool typeCheck : {true, false}) {
        SCOPED_TRACE(typeCheck ? "CheckDeviceType" : "CheckDeviceFormat");
        hooks::Config config;
        config.monitors = {d3d9::Rect{0, 0, 10, 10}, d3d9::Rect{10, 0, 20, 10}};
        (typeCheck ? config.typeCheckFails : config.formatCheckFails) = d3d9::Format::kA8R8G8B8;
        start(config);
        // Works because only the format with alpha is refused; the default surface has none. The
        // failure begins with setAlpha below.
        ASSERT_NE(backBuffer(), nullptr);
        preview.setAlpha(1);
        EXPECT_EQ(backBuffer(d3d9::kFail), nullptr);
        EXPECT_TRUE(preview.presenter()->surfaceSettingsChanged());
        // Asked again because the mark must outlive the first failure. If it were cleared, this
        // call would take the settings as applied and report success without a surface of the
        // wanted format.
        EXPECT_EQ(backBuffer(d3d9::kFail), nullptr);

        // Once the system supports it, the next call creates the surfaces.
        hooks::configure(withMonitors(config.monitors));
        void* surface = backBuffer();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(describe(surface).format, d3d9::Format::kA8R8G8B8);
        EXPECT_FALSE(preview.presenter()->surfaceSettingsChanged());
    }
}

TEST_F(PreviewRenderer, NoAdaptersGivesNoSurfaceAndNothingToRender) {
    hooks::Config config;
    config.monitors.clear();
    start(config);
    EXPECT_EQ(backBuffer(0), nullptr);
    writePicture(2, 2);
    EXPECT_EQ(preview.render(), 0);
    // Having no adapter is not an error, but nobody takes the picture either, so it stays with the
    // frame.
    EXPECT_TRUE(pending());
}

TEST_F(PreviewRenderer, NullOutPointerIsRefused) { EXPECT_EQ(preview.getBackBufferNoRef(nullptr), d3d9::kPointer); }

TEST_F(PreviewRenderer, DestroyReleasesEverythingAndANewPresenterStartsFresh) {
    preview.setSize(32, 16);
    preview.setAlpha(1);
    ASSERT_NE(backBuffer(), nullptr);
    writePicture(2, 2);
    ASSERT_EQ(preview.render(), 0);
    preview.destroy();
    EXPECT_EQ(preview.presenter(), nullptr);
    EXPECT_EQ(hooks::counters().devicesAlive, 0);
    EXPECT_EQ(hooks::counters().surfacesAlive, 0);
    EXPECT_FALSE(hooks::hiddenWindowExists());
    preview.destroy();  // twice is harmless

    // The size and alpha set before the destroy are forgotten with the presenter, whereas devices
    // rebuilt after a loss keep their settings.
    const hooks::SurfaceInfo info = describe(backBuffer());
    EXPECT_EQ(info.width, 1024);
    EXPECT_EQ(info.format, d3d9::Format::kX8R8G8B8);
}

}  // namespace
