#pragma once

#include <cstdint>
#include <string>

namespace lumox {

// The process-wide table of virtual device paths, filled by enumeration
// (instance 0's open) and read by every instance's open. An empty path means
// the device was not found.
void enumerateDevices();
std::string microphonePath(std::int32_t index);
std::string cameraPath(std::int32_t index);

}  // namespace lumox
