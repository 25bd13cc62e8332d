// The live preview end to end: a phone streams at 3840 x 2160, the active
// instance feeds the preview, and the host's render target shows the
// pattern at half the width it arrived with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "vcam_process.h"

namespace {

using namespace std::chrono_literals;
using lumox::test::EngineHost;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

using ReadSurface = int32_t (*)(void*, uint8_t*, uint32_t, int32_t*, int32_t*);
using DrawStats = void (*)(int32_t*, int32_t*, int32_t*);

TEST(PreviewTest, TheActiveInstancesPictureReachesTheRenderTargetHalved) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    lumox::test::VcamProcess vcam({"--open", "3840x2160", "--format", "2", "--no-frame-lines", "--no-audio-lines"});
    ASSERT_TRUE(vcam.ready());
    lumox::test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--name",
                                     "Preview", "--no-audio", "--formats", "3840x2160@30,1280x720@30"});
    ASSERT_TRUE(phone.waitListening());
    // The tests' build of the engine, which can read back the render target.
    EngineHost host(LUMOX_ENGINE_TESTING_LIBRARY);
    ASSERT_TRUE(host.loaded());
    void* library = dlopen(LUMOX_ENGINE_TESTING_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto setSize = reinterpret_cast<decltype(&SetSize)>(dlsym(library, "SetSize"));
    auto backBuffer = reinterpret_cast<decltype(&GetBackBufferNoRef)>(dlsym(library, "GetBackBufferNoRef"));
    auto render = reinterpret_cast<decltype(&Render)>(dlsym(library, "Render"));
    auto destroy = reinterpret_cast<decltype(&Destroy)>(dlsym(library, "Destroy"));
    auto readSurface = reinterpret_cast<ReadSurface>(dlsym(library, "LumoxReadPreviewSurface"));
    auto drawStats = reinterpret_cast<DrawStats>(dlsym(library, "LumoxPreviewDrawStats"));
    ASSERT_TRUE(setSize && backBuffer && render && destroy && readSurface && drawStats);

    host.addAdbDevice("PREVIEW", phone.infoPort(), phone.controlPort());
    host.start(1);
    ASSERT_EQ(host.open(), 0);
    host.setActiveIdx(0);
    ASSERT_TRUE(phone.waitForLine("format-request 3840 2160", 40s));

    // The host's user-interface thread: a 640 x 360 surface, rendered at its pace.
    ASSERT_EQ(setSize(640, 360), 0);
    void* surface = nullptr;
    int32_t drawn = 0, lastWidth = 0, lastHeight = 0;
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < deadline) {
        backBuffer(&surface);
        render();
        drawStats(&drawn, &lastWidth, &lastHeight);
        if (drawn >= 3) break;
        std::this_thread::sleep_for(16ms);
    }
    ASSERT_GE(drawn, 3) << "no preview pictures were drawn";
    EXPECT_EQ(lastWidth, 1920);
    EXPECT_EQ(lastHeight, 1080);

    // The pattern's colour bars: the top half of the target is far from black.
    ASSERT_NE(surface, nullptr);
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels(640 * 360 * 4);
    ASSERT_EQ(readSurface(surface, pixels.data(), uint32_t(pixels.size()), &width, &height), 1);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 360);
    long long bright = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = &pixels[(std::size_t(y) * 640 + x) * 4];
            if (p[0] + p[1] + p[2] > 150) ++bright;
        }
    EXPECT_GT(bright, 640 * 180 / 2);
    destroy();
}

}  // namespace
