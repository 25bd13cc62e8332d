#pragma once

#include <cstdint>

namespace lumox {

class OutputEventSink;

// The two values the driver sets for the phone (a control value and a flag),
// passed on towards the phone each time they change. The last values sent are
// the output thread's (tests call it directly while that thread is idle).
class DriverControls {
public:
    explicit DriverControls(OutputEventSink& events) : events_(events) {}
    DriverControls(const DriverControls&) = delete;
    DriverControls& operator=(const DriverControls&) = delete;

    // Passes each on when it changed (the flag as a truth value).
    void forward(std::uint32_t value, std::uint32_t flag);

private:
    OutputEventSink& events_;
    std::uint32_t lastValue_ = 0;
    bool lastFlag_ = false;
};

}  // namespace lumox
