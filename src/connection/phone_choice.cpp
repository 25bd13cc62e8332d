#include "connection/phone_choice.h"

#include <algorithm>
#include <tuple>

#include "connection/phone_kind.h"

namespace lumox {
namespace {

bool isInstancePhone(std::span<const PhoneId> instancePhones, const PhoneId& id) {
    return std::find(instancePhones.begin(), instancePhones.end(), id) != instancePhones.end();
}

// Larger is better; equal ranks go to the earlier record.
auto rank(const ChoiceRecord& record) {
    return std::make_tuple(record.score, record.failures == 0, record.heardRepeatedly);
}

}  // namespace

ChoiceOutcome choosePhone(std::span<const ChoiceRecord> records, std::span<const PhoneId> instancePhones,
                          double now) {
    ChoiceOutcome outcome;
    const ChoiceRecord* best = nullptr;
    for (const ChoiceRecord& record : records) {
        if (!isSelectableKind(record.kind)) continue;
        if (record.state != PhoneState::kIdle && record.state != PhoneState::kFailed) continue;
        if (isInstancePhone(instancePhones, record.id)) continue;
        if (record.retryAt > now) {
            outcome.lookAgainAt =
                outcome.lookAgainAt ? std::min(*outcome.lookAgainAt, record.retryAt) : record.retryAt;
            continue;
        }
        if (record.score <= kChoiceScoreFloor) continue;
        if (best == nullptr || rank(record) > rank(*best)) best = &record;
    }
    if (best != nullptr) outcome.chosen = best->id;
    return outcome;
}

}  // namespace lumox
