#pragma once

// Checks a picture of lumox-phone's test pattern as the camera showed it:
// every row, not a few probes, so that a row the frame writer left stale (or
// wrote from the wrong source row) shows.

#include <string>
#include <vector>

namespace lumox::test {

// The pattern's rows, top to bottom: seven colour bars over the upper two
// thirds, then a grey background with a moving white box and the frame
// number. For each row the first and last bar (bars) or both ends (below, of
// which the box may cover one) are compared with the pattern's colours.
// Returns an empty string when every row matches, else the first row that
// does not and what it holds.
std::string checkTestPatternRows(const std::vector<unsigned char>& rgb, int width, int height);

}  // namespace lumox::test
