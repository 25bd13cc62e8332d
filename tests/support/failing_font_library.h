#pragma once

namespace lumox::test {

// While it lives, FreeType cannot be started: FT_Init_FreeType reports that
// memory ran out, as it does when its allocation fails. A test that uses this
// seam links its stand-in for FT_Init_FreeType, which otherwise passes every
// call on. One at a time.
class FailingFontLibrary {
public:
    FailingFontLibrary();
    ~FailingFontLibrary();
    FailingFontLibrary(const FailingFontLibrary&) = delete;
    FailingFontLibrary& operator=(const FailingFontLibrary&) = delete;

    // Calls that were made to fail so far.
    int failed() const;
};

}  // namespace lumox::test
