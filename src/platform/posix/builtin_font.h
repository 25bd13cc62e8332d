#pragma once

#include <cstdint>

namespace lumox::platform {

// A small bitmap font built into the library, for text when the system has no
// font to offer: 5 x 7 cells for printable ASCII (letters, digits, a few
// signs); any other character is drawn as a hollow box.
inline constexpr int kBuiltinGlyphColumns = 5;
inline constexpr int kBuiltinGlyphRows = 7;

// Whether the cell of `character` at (column, row) is set.
bool builtinGlyphPixel(char32_t character, int column, int row);

}  // namespace lumox::platform
