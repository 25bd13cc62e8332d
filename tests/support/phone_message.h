#pragma once

// A phone message of a given type and total length for the tests: the header
// word, then `fill` bytes. Header-only and free of GoogleTest, for both targets.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"

namespace lumox::test {

// `length` bytes of `fill`, headed by the word for `type` and `length`; one too
// short for the header word is left as bare fill (a deliberately broken message).
inline std::vector<std::uint8_t> phoneMessage(std::uint8_t type, std::size_t length, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> m(length, fill);
    if (length >= kHeaderSize) wire::storeU32(m.data(), makeHeader(type, std::uint32_t(length)));
    return m;
}

}  // namespace lumox::test
