#include "platform/allocator_tuning.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace lumox::platform {
namespace {

// glibc's default threshold; setting it also ends its dynamic adjustment.
constexpr int kMapThresholdBytes = 128 * 1024;

}  // namespace

void keepLargeBlocksReturnable() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.mmap_threshold")) return;
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
}

}  // namespace lumox::platform
