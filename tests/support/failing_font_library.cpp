// A stand-in for FreeType's FT_Init_FreeType: it passes the call on to the
// library's own unless a FailingFontLibrary says it is to fail. The linker
// takes it from the support library into any test that uses
// FailingFontLibrary; it then takes the place of the library's function for
// the engine's calls, and unarmed changes nothing.
#include "failing_font_library.h"

#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdlib>

namespace lumox::test {
namespace {

std::atomic<bool> armed{false};
std::atomic<int> failedCalls{0};

}  // namespace

FailingFontLibrary::FailingFontLibrary() {
    failedCalls.store(0);
    armed.store(true);
}

FailingFontLibrary::~FailingFontLibrary() { armed.store(false); }

int FailingFontLibrary::failed() const { return failedCalls.load(); }

}  // namespace lumox::test

extern "C" FT_Error FT_Init_FreeType(FT_Library* library) {
    using Function = FT_Error (*)(FT_Library*);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "FT_Init_FreeType"));
    if (lumox::test::armed.load()) {
        lumox::test::failedCalls.fetch_add(1);
        if (library) *library = nullptr;
        return FT_Err_Out_Of_Memory;
    }
    if (!real) std::abort();
    return real(library);
}
