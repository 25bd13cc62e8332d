#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/phone_id.h"
#include "connection/phone_state.h"

namespace lumox {

// What the automatic choice needs to know of one registry record, with its
// retry wait: a copy the registry hands out, so the choice runs without its lock.
struct ChoiceRecord {
    PhoneId id;
    std::int32_t kind = 0;
    PhoneState state = PhoneState::kIdle;
    // The score of the route kind a connection would take: the USB score when
    // the record has a USB route (a usbmuxd handle or an adb forward), the
    // network score otherwise.
    std::int32_t score = 0;
    // Failed attempts since the phone last streamed, and when its wait ends
    // (ProcessClock seconds, 0 for no wait).
    std::uint32_t failures = 0;
    double retryAt = 0.0;
    // Its sources reported it at two moments some time apart (a phone that
    // beacons, not one id of a flood); a USB route counts as such.
    bool heardRepeatedly = false;
};

struct ChoiceOutcome {
    std::optional<PhoneId> chosen;
    // When a skipped phone's wait ends: the choice should be made again then.
    std::optional<double> lookAgainAt;
};

// The automatic choice of a phone for an instance without one, over `records`
// in registry order. A candidate is of a selectable kind, idle or failed, no
// instance's phone (`instancePhones`, which holds a phone an instance has
// chosen but not yet connected to) and not waiting at `now`. The best
// candidate has the highest score above kChoiceScoreFloor; on equal scores a
// phone without failed attempts goes before one with, then a phone heard
// repeatedly before one heard once, then the earlier record.
ChoiceOutcome choosePhone(std::span<const ChoiceRecord> records, std::span<const PhoneId> instancePhones,
                          double now);

// A candidate's score must be above this to be chosen.
inline constexpr std::int32_t kChoiceScoreFloor = -1000000;

}  // namespace lumox
