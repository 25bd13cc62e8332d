#include "output/placeholder.h"

namespace lumox {

class Placeholder::Impl {};

Placeholder::Placeholder() = default;
Placeholder::~Placeholder() = default;
void Placeholder::rebuildCanvas(std::int32_t, std::int32_t, std::int32_t) {}
Placeholder::Frame Placeholder::drawPlaceholder(std::uint8_t*, std::uint8_t*) { return {}; }
void Placeholder::pace() {}
Placeholder::Frame Placeholder::drawBlank(std::int32_t&, std::uint8_t*) { return {}; }

}  // namespace lumox
