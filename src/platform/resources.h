#pragma once

#include <cstdint>
#include <span>

namespace lumox::platform {

// The loading animation of the placeholder screen (a GIF), resource 101 of
// type RT_RCDATA in the library's own module.
inline constexpr int kLoadingAnimationResource = 101;

// The bytes of one RT_RCDATA resource of the library itself; empty when the
// library carries no such resource. The bytes live as long as the library.
std::span<const std::uint8_t> resourceBytes(int id);

}  // namespace lumox::platform
