#pragma once

#include <optional>

namespace lumox {

// When the control thread of an instance without a phone looks for one again
// on its own: when the retry wait of a phone it skipped ends, and while it
// holds back for a lower instance that has no phone. Only the instance's
// control thread uses it; it lives as long as the instance.
class ChoiceSchedule {
public:
    // An instance above 0 leaves a free phone to a lower instance without a
    // phone for at most this long, then takes it itself.
    static constexpr double kLowerInstanceGraceSeconds = 2.0;
    // How often it looks again while it holds back.
    static constexpr double kHoldBackRecheckSeconds = 0.5;

    // Asks for a look at `at` (ProcessClock seconds); the earliest asked for stands.
    void lookAgainAt(double at) {
        if (!lookAt_ || at < *lookAt_) lookAt_ = at;
    }
    // True once when the asked-for time has passed.
    bool due(double now) {
        if (!lookAt_ || now <= *lookAt_) return false;
        lookAt_.reset();
        return true;
    }

    // Holding back for a lower instance at `now`: true while the grace lasts.
    // Holding back that was not asked about for a while (the instance got a
    // phone meanwhile) starts afresh.
    bool holdBack(double now) {
        if (!holdingSince_ || now - lastHoldBack_ > kHoldBackGapSeconds) holdingSince_ = now;
        lastHoldBack_ = now;
        return now - *holdingSince_ < kLowerInstanceGraceSeconds;
    }
    void stopHoldingBack() { holdingSince_.reset(); }

private:
    // Longer than a few rechecks: the holding back had ended.
    static constexpr double kHoldBackGapSeconds = 4 * kHoldBackRecheckSeconds;

    std::optional<double> lookAt_;
    std::optional<double> holdingSince_;
    double lastHoldBack_ = 0.0;
};

}  // namespace lumox
