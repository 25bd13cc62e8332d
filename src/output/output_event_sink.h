#pragma once

#include <cstdint>

namespace lumox {

// Values the virtual-camera driver sets, passed back towards the phone.
class OutputEventSink {
public:
    virtual ~OutputEventSink() = default;
    virtual void OnOutputValue(std::int32_t value) = 0;
    virtual void OnOutputFlag(std::uint8_t flag) = 0;
};

}  // namespace lumox
