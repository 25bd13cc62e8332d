#include "platform/allocator_tuning.h"

namespace lumox::platform {

// The Windows heap gives large blocks back on its own.
void keepLargeBlocksReturnable() {}

}  // namespace lumox::platform
