#pragma once

#include "output/device_table.h"

namespace lumox::test {

// A driver device table for an engine core made without a context. Named as a
// base before EngineCore, it is made before the core and outlives it.
struct OwnDeviceTable {
    DeviceTable ownDevices;
};

}  // namespace lumox::test
