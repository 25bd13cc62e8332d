#pragma once

// One machine-readable line per message received from the engine, e.g.
//   recv type=0x0b len=24 codec=1 width=1280 height=720 fps=30.000 word4=1
// Known types with a length other than their fixed one are printed with
// malformed=1 and their raw bytes; unknown types with their raw bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace lumox::phone {

std::string describeEngineMessage(const std::vector<std::uint8_t>& message);

// Up to `limit` bytes as lowercase hex, followed by "..." when cut.
std::string hexBytes(const std::uint8_t* data, std::size_t size, std::size_t limit);

// Text as a double-quoted token: printable ASCII kept, '"' and '\' escaped,
// everything else as \xHH.
std::string quoted(const std::uint8_t* data, std::size_t size);

}  // namespace lumox::phone
