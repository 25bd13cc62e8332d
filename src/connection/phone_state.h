#pragma once

#include <cstdint>

namespace lumox {

// A phone's connection state as its record holds it and the host hears it;
// the values are those of the status callback.
enum class PhoneState : std::int32_t {
    kIdle = 0,
    kFailed = 1,  // the attempt failed or the connection was lost
    kConnecting = 2,
    kStreaming = 3,
    kPasscodeRequested = 4,
};

}  // namespace lumox
