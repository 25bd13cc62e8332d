#pragma once

#include <cstdint>

namespace lumox::preview {

// What the seven preview exports do, callable from inside the library and from
// tests. All but render and destroy create the process-wide presenter first.
std::int32_t setSize(std::uint32_t width, std::uint32_t height);
std::int32_t setAlpha(std::int32_t alpha);
std::int32_t setNumDesiredSamples(std::uint32_t count);
std::int32_t setAdapter(std::int32_t x, std::int32_t y);
std::int32_t getBackBufferNoRef(void** surface);
std::int32_t render();
void destroy();

}  // namespace lumox::preview
