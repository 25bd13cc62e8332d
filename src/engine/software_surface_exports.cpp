// Linux only: lets a tool or test read back the software render target that
// GetBackBufferNoRef handed out (there is no Direct3D to read it with).
#if !defined(_WIN32)
#include <cstring>
#include <vector>

#include "engine.h"
#include "platform/d3d9_test_hooks.h"

extern "C" {

// Copies the surface as tight B, G, R, A rows into pixels when capacity allows
// and gives its size. 1 for a live surface, 0 otherwise (nothing written).
// A copy that cannot be had (memory) counts as no surface.
ENGINE_API int32_t LumoxReadPreviewSurface(void* surface, uint8_t* pixels, uint32_t capacity, int32_t* width,
                                           int32_t* height) {
    try {
        std::vector<std::uint8_t> copy;
        int32_t w = 0, h = 0;
        if (!surface || !lumox::platform::d3d9::test::readSurface(surface, copy, w, h)) return 0;
        if (width) *width = w;
        if (height) *height = h;
        if (pixels && capacity >= copy.size()) std::memcpy(pixels, copy.data(), copy.size());
        return 1;
    } catch (...) {
        return 0;
    }
}

// How many pictures were stretched onto render targets since the process
// started, and the size of the last one.
ENGINE_API void LumoxPreviewDrawStats(int32_t* drawn, int32_t* lastWidth, int32_t* lastHeight) {
    const lumox::platform::d3d9::test::Counters counters = lumox::platform::d3d9::test::counters();
    if (drawn) *drawn = counters.stretchRects;
    if (lastWidth) *lastWidth = counters.lastStretchWidth;
    if (lastHeight) *lastHeight = counters.lastStretchHeight;
}

}  // extern "C"
#endif
