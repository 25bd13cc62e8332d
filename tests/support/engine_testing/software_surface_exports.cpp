// The two exports that the tests' build of the engine library
// (libengine_testing.so) adds to the product's: they let a test or the host
// tool read back the software render target that GetBackBufferNoRef handed out
// (there is no Direct3D to read it with on Linux). The shipped libengine.so
// has neither.
#include <cstdint>
#include <cstring>
#include <vector>

#include "software_d3d9_hooks.h"

#define LUMOX_TESTING_API __attribute__((visibility("default")))

extern "C" {

// Copies the surface as tight B, G, R, A rows into pixels when capacity allows
// and gives its size. 1 for a live surface, 0 otherwise (nothing written).
// A copy that cannot be had (memory) counts as no surface.
LUMOX_TESTING_API int32_t LumoxReadPreviewSurface(void* surface, uint8_t* pixels, uint32_t capacity, int32_t* width,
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
LUMOX_TESTING_API void LumoxPreviewDrawStats(int32_t* drawn, int32_t* lastWidth, int32_t* lastHeight) {
    const lumox::platform::d3d9::test::Counters counters = lumox::platform::d3d9::test::counters();
    if (drawn) *drawn = counters.stretchRects;
    if (lastWidth) *lastWidth = counters.lastStretchWidth;
    if (lastHeight) *lastHeight = counters.lastStretchHeight;
}

}  // extern "C"
