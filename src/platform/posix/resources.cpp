#include "platform/resources.h"

#include <cstddef>

// Defined by the source generated from resources/loading.gif at build time.
namespace lumox::resources::embedded {
extern const std::uint8_t kLoadingGif[];
extern const std::size_t kLoadingGifSize;
}  // namespace lumox::resources::embedded

namespace lumox::platform {

std::span<const std::uint8_t> resourceBytes(int id) {
    if (id != kLoadingAnimationResource) return {};
    return {resources::embedded::kLoadingGif, resources::embedded::kLoadingGifSize};
}

}  // namespace lumox::platform
