#pragma once

// One event line per message received from the engine, e.g.
//   format-request 1280 720 30 1
//   status 1 0 2
//   control-event 4 1
// A known type whose length is not its fixed one gives "bad-message TYPE LEN",
// an unknown type "engine-message TYPE LEN" (TYPE as 0xNN).

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumox::phone {

// Fixed total length of an engine-to-phone type; 0 for a type outside the list.
std::uint32_t engineMessageLength(std::uint8_t type);

// The event line of a whole message (header included, size >= 4). The passcode
// answer is described without its value, which derives from the passcode.
std::string describeEngineMessage(const std::uint8_t* message, std::size_t size);

// Text as a double-quoted token: printable ASCII kept, '"' and '\' escaped,
// everything else as \xHH.
std::string quoted(const std::uint8_t* data, std::size_t size);

std::string formatFloat(float value);

}  // namespace lumox::phone
