#pragma once

#include <vector>

namespace lumox::test {

// How many of lumox-phone's seven test-pattern bars an RGB picture of
// `width` x `height` shows wrong: the middle of each bar, a sixth of the way
// down, must be the bar's BT.601 colour within `tolerance` per channel. A
// picture upside down shows the background there, one mirrored the bars in
// reverse. Each bar's colour goes to stderr.
int wrongBars(const std::vector<unsigned char>& rgb, int width, int height, int tolerance);

}  // namespace lumox::test
