#pragma once

#include <optional>
#include <vector>

#include "common/phone_id.h"
#include "engine/host_notifier.h"

namespace lumox {

struct PhoneEntry;
class PhoneRegistry;
class UsbmuxDeviceList;

// The phone list an instance with a phone reports to the host on a refresh:
// which records are listed and how, whether the current phone is better
// connected again (over USB, or at its known address once that is back), and
// how often the host hears the list. Control thread only; the registry,
// usbmuxd's device list and the notifier outlive it.
class PhoneListReport {
public:
    // The same list goes to the host at most once every kRepeatSeconds, and a
    // changed one no sooner than kGapSeconds after the last.
    static constexpr double kRepeatSeconds = 1.0;
    static constexpr double kGapSeconds = 0.25;

    struct Outcome {
        // Select the current phone again: a better route to it is usable.
        bool connectAgain = false;
        // The changed list waits: refresh again after this many seconds.
        std::optional<double> refreshIn;
    };

    PhoneListReport(PhoneRegistry& registry, UsbmuxDeviceList& usbmuxDevices, HostNotifier& notifier)
        : registry_(registry), usbmuxDevices_(usbmuxDevices), notifier_(notifier) {}
    PhoneListReport(const PhoneListReport&) = delete;
    PhoneListReport& operator=(const PhoneListReport&) = delete;

    // Builds the list for the instance's current phone (connected over USB
    // when viaUsb) at `now` (seconds) and hands it to the host unless it
    // repeats or follows the last one too soon.
    Outcome report(const PhoneId& current, bool viaUsb, double now);

private:
    // Whether a connection to the phone would go over USB now.
    bool usbRouteUsable(const PhoneEntry& entry) const;

    PhoneRegistry& registry_;
    UsbmuxDeviceList& usbmuxDevices_;
    HostNotifier& notifier_;
    // The list last reported and when.
    std::vector<PhoneListEntry> last_;
    std::optional<double> lastAt_;
};

}  // namespace lumox
