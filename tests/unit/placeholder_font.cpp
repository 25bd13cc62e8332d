// The placeholder's font is found and loaded when the placeholder is made
// (while the instance opens), never first by a frame on the output thread,
// and a font that cannot be loaded for want of memory fails the open. (The
// built-in font without a system one: unit_placeholder.) fontconfig's answer
// is kept for the process, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_require.h"
#include "failing_font_library.h"
#include "output/placeholder.h"
#include "output/device_table.h"
#include "output/video_output.h"
#include "platform/canvas.h"
#include "output_fixtures.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 360;
constexpr platform::CanvasColour kText = {250, 250, 250};

// Pixels of the text's colour in the text's rectangle of a 640 x 360 RGB24
// placeholder (top-down rows, blue, green, red).
int textPixels(const Placeholder::Frame& frame) {
    int count = 0;
    for (int y = kHeight / 2; y < kHeight / 2 + 50; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* p = frame.bytes + (std::size_t(y) * kWidth + std::size_t(x)) * 3;
            count += p[0] == kText.blue && p[1] == kText.green && p[2] == kText.red;
        }
    return count;
}

Placeholder::Frame drawOne(Placeholder& placeholder, std::vector<std::uint8_t>& slot0,
                           std::vector<std::uint8_t>& slot1) {
    placeholder.rebuildCanvas(kWidth, kHeight, PixelFormat::kRgb24);
    return placeholder.drawPlaceholder(slot0.data(), slot1.data());
}

// Whether a font file is mapped into the process (FreeType maps the file of
// every face it opens).
bool fontFileMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(".ttf") != std::string::npos || line.find(".otf") != std::string::npos) return true;
    return false;
}

void systemFontLoadedWithThePlaceholder() {
    test::TempConfigHome home;
    LUMOX_CHILD_REQUIRE(!fontFileMapped());
    Placeholder placeholder;
    LUMOX_CHILD_REQUIRE(placeholder.textReady());
    // Loaded before any frame is drawn.
    LUMOX_CHILD_REQUIRE(fontFileMapped());
    std::vector<std::uint8_t> slot0(std::size_t(kWidth) * kHeight * 4), slot1(slot0.size());
    LUMOX_CHILD_REQUIRE(textPixels(drawOne(placeholder, slot0, slot1)) > 200);
    std::_Exit(0);
}

void openFailsWhenTheFontCannotBeLoaded() {
    test::TempConfigHome home;
    test::RecordingOutputEvents events;
    DeviceTable devices;
    VideoOutput output(0, VideoFormat{640, 360, 30.0f}, events, devices);
    {
        test::FailingFontLibrary noFreetype;
        LUMOX_CHILD_REQUIRE(output.openLink() == VideoOutput::kOutOfResources);
        LUMOX_CHILD_REQUIRE(noFreetype.failed() >= 1);
    }
    LUMOX_CHILD_REQUIRE(test::storedFailure() == "we:s:802");
    output.closeLink();
    std::_Exit(0);
}

bool systemHasAFont() { return std::system("fc-match -f '%{file}' sans-serif >/dev/null 2>&1") == 0; }

TEST(PlaceholderFont, TheSystemFontIsLoadedWhenThePlaceholderIsMade) {
    if (!systemHasAFont()) GTEST_SKIP() << "fontconfig finds no font here";
    EXPECT_EXIT(systemFontLoadedWithThePlaceholder(), ::testing::ExitedWithCode(0), "");
}

TEST(PlaceholderFont, AFontThatCannotBeLoadedForWantOfMemoryFailsTheOpen) {
    if (!systemHasAFont()) GTEST_SKIP() << "fontconfig finds no font here";
    EXPECT_EXIT(openFailsWhenTheFontCannotBeLoaded(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumox
