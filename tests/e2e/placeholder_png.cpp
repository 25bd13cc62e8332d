// The placeholder as the virtual camera receives it: an engine without any
// phone feeds lumox-vcam, whose PNG of the last frame must be black with the
// loading animation and the text where they belong, in every format.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "network_namespace.h"
#include "temp_config.h"
#include "vcam_process.h"

namespace {

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

void onStatus(int32_t, int32_t) {}

struct Case {
    const char* mode;
    int width, height, format;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.mode << " " << c.width << "x" << c.height << " format " << c.format;
}

// One engine run against one camera; 0 when the picture is right, otherwise
// the reason on stderr and a non-zero code. Runs in a child process of its
// own, since the library is initialised once per process.
int checkPlaceholder(const Case& c) {
    lumox::test::TempConfigHome home;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    lumox::test::VcamProcess vcam(
        {"--mode", c.mode, "--open", size, "--format", std::to_string(c.format), "--no-audio-lines"});
    if (!vcam.ready()) return std::fprintf(stderr, "lumox-vcam did not start\n"), 2;

    void* library = dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::fprintf(stderr, "%s\n", dlerror()), 3;
    auto initialize = reinterpret_cast<decltype(&EInitialize)>(dlsym(library, "EInitialize"));
    auto open = reinterpret_cast<decltype(&EOpen)>(dlsym(library, "EOpen"));
    auto uninitialize = reinterpret_cast<decltype(&EUninitialize)>(dlsym(library, "EUninitialize"));
    initialize(1, onStatus);
    if (open() != 0) return std::fprintf(stderr, "EOpen failed\n"), 4;

    // A few placeholder frames (about ten a second), then the last one as PNG.
    for (int i = 0; i < 3; ++i)
        if (vcam.waitFor("frame index=0", 5000).empty()) return std::fprintf(stderr, "no frame %d\n", i), 5;
    const std::string png = vcam.path("placeholder.png");
    vcam.command("snapshot " + png);
    if (vcam.waitFor("png index=0", 5000).empty()) return std::fprintf(stderr, "no PNG\n"), 6;
    uninitialize(0);

    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    if (!lumox::test::readPng(png, width, height, rgb)) return std::fprintf(stderr, "unreadable PNG\n"), 7;
    const int a = c.height < 0 ? -c.height : c.height;
    if (width != c.width || height != a) return std::fprintf(stderr, "PNG of %d x %d\n", width, height), 8;

    // The animation's box, the text's rectangle and the black rest.
    const int animX = c.width / 2 - 66, animY = a / 2 - 100, textTop = a / 2;
    int animationLit = 0, textLit = 0, strayLit = 0;
    for (int y = 0; y < a; ++y)
        for (int x = 0; x < c.width; ++x) {
            const unsigned char* p = &rgb[(std::size_t(y) * c.width + x) * 3];
            const int level = std::max({p[0], p[1], p[2]});
            if (x >= animX && x < animX + 132 && y >= animY && y < animY + 86) {
                animationLit += level > 40;
            } else if (y >= textTop && y < textTop + 50) {
                textLit += level > 200;
            } else {
                strayLit += level > 24;
            }
        }
    std::fprintf(stderr, "animation %d text %d stray %d\n", animationLit, textLit, strayLit);
    return animationLit > 300 && textLit > 100 && strayLit == 0 ? 0 : 9;
}

class PlaceholderPngTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlaceholderPngTest, BlackWithAnimationAndText) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    EXPECT_EXIT(std::_Exit(checkPlaceholder(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, PlaceholderPngTest,
                         ::testing::Values(Case{"section", 640, 360, 1}, Case{"section", 640, 360, 2},
                                           Case{"section", 1280, -720, 0}, Case{"device", 640, 360, 0},
                                           Case{"device", 640, 360, 1}, Case{"section", 640, -360, 3}));

}  // namespace
