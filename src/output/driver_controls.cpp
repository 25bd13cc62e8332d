/*
 * Sends each value to the event sink only when it differs from the last one sent; both start at
 * zero, so an initial zero is not reported.
 */
#include "output/driver_controls.h"

#include "output/output_event_sink.h"

namespace lumox {

void DriverControls::forward(std::uint32_t value, std::uint32_t flag) {
    if (value != lastValue_) {
        lastValue_ = value;
        events_.OnOutputValue(std::int32_t(value));
    }
    const bool truth = flag != 0;
    if (truth != lastFlag_) {
        lastFlag_ = truth;
        events_.OnOutputFlag(truth ? 1 : 0);
    }
}

}  // namespace lumox
