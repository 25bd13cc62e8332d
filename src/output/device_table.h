#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/mutex.h"
#include "output/device_contract.h"

namespace lumox {

// The table of virtual device paths the instances of a process share, filled
// by enumeration (instance 0's open) and read by every instance's open. An
// empty path means the device was not found. The export layer's context owns
// it and hands it to each instance's output.
class DeviceTable {
public:
    DeviceTable() = default;
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // Lists the driver's devices; an entry the listing does not find keeps
    // its path. A failed listing is recorded and changes nothing.
    void enumerate();
    std::string microphonePath(std::int32_t index) const;
    std::string cameraPath(std::int32_t index) const;

private:
    mutable Mutex mutex_;
    std::array<std::string, vdev::kInstances> microphones_ GUARDED_BY(mutex_);
    std::array<std::string, vdev::kInstances> cameras_ GUARDED_BY(mutex_);
};

}  // namespace lumox
