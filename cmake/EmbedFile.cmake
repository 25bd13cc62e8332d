# Writes INPUT as the byte array behind lumox::resources::loadingAnimation().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"// Generated from resources/loading.gif; do not edit.
#include <cstddef>
#include <cstdint>
namespace lumox::resources::embedded {
extern const std::uint8_t kLoadingGif[] = {${bytes}};
extern const std::size_t kLoadingGifSize = ${size};
}
")
