#pragma once

// The driver contract as the engine uses it: the shared header, checked
// against the engine's own limits.

#include "common/engine_limits.h"
#include "contract/device_contract.h"

namespace lumox::vdev {

static_assert(kSlotDataSize == kLargestFrameBytes, "a frame slot holds the largest frame");
static_assert(kInstances == kMaxInstances, "one row of names per engine instance");

}  // namespace lumox::vdev
