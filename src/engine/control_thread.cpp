// The duties the control thread (ControlLoop) carries out for an opened
// instance: it chooses a phone when the instance has none, reports the phone
// list, moves a phone from Wi-Fi to USB, releases phones other instances take,
// and performs the periodic duties (in-use status, address changes, format
// follow-up).
#include <array>
#include <optional>
#include <vector>

#include "common/phone_id.h"
#include "platform/process_clock.h"
#include "connection/phone_choice.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"
#include "engine/engine_core.h"
#include "output/video_output.h"

namespace lumox {

void EngineCore::lookForPhone() {
    if (choice_.due(ProcessClock::now()) && currentPhoneId_.load().isZero()) chooseAutomatically();
}

void EngineCore::periodicDuties() {
    reportInUseState();
    followAddressChanges();
    followWantedFormat();
    checkStreamStart();
}

// A phone that answers the format request with pings only, or with nothing
// the stream needs, would hold the instance for ever: its connection ends
// as a failed attempt (a close before streaming), and the choice moves on.
// A phone waiting for its passcode is left to wait.
void EngineCore::checkStreamStart() {
    const Link* late = guards_.streamStart().overdue(ProcessClock::now());
    if (late == nullptr) return;
    if (registry_.phoneState(currentPhoneId_.load()) == PhoneState::kPasscodeRequested) return;
    if (currentLink_.closeIf(late)) RecordFailure(failure::kStreamNotStarted);
}

void EngineCore::selectPhone(const PhoneId& id) {
    for (int i = 0; i < kMaxInstances; ++i) {
        EngineCore* instance = live_.get(i);
        if (instance == nullptr) break;
        if (instance != this && instance->currentPhoneId() == id) instance->releasePhone();
    }
    releasePhone();
    // The phone is this instance's before any link thread runs, so a link that
    // fails before Connect returns clears it (OnPhoneDisconnected) for good.
    currentPhoneId_.store(id);
    if (!Connect(id)) currentPhoneId_.store(PhoneId{});
}

// Another instance's control thread may call this while this instance's own
// threads use its links. That is safe because the links are taken out under
// the instance's links mutex and retired before they are destroyed: a retired link is never made current again (a hello still in
// flight on it is dropped) and no send through it is running, and destruction
// joins the link's receive thread, the only thread that runs its callbacks.
// The output goes back to the placeholder once the links are gone, so a camera
// whose phone went to another instance does not freeze on its last picture.
void EngineCore::releasePhone() {
    currentPhoneId_.store(PhoneId{});
    const std::optional<PhoneId> last = retireLinks();
    if (!last) return;
    // An instance with a link is opened, so its output exists and stays.
    returnToPlaceholder();
    registry_.resetState(*last, PhoneState::kIdle);
}

void EngineCore::refresh() {
    const PhoneId current = currentPhoneId_.load();
    if (current.isZero()) {
        chooseAutomatically();
        return;
    }
    const PhoneListReport::Outcome outcome = phoneList_.report(current, viaUsb(), ProcessClock::now());
    if (outcome.connectAgain) PushCommand(Command::selectPhone(current));
    if (outcome.refreshIn) PushCommand(Command::refresh(*outcome.refreshIn));
}

// The choice itself is choosePhone's: phones whose retry wait has not ended
// are skipped, and the instance looks again when the first such wait ends. An
// instance above 0 leaves a free phone to a lower instance without a phone,
// but only for a short grace: a lower instance that cannot or does not take it
// never keeps the others from streaming. The choice lock is held from the
// snapshot until the chosen phone is this instance's, so no other instance
// chooses it meanwhile.
void EngineCore::chooseAutomatically() {
    // A selection waiting in the queue runs next; choosing now would replace it.
    if (queue_.hasSelect()) return;
    const double now = ProcessClock::now();
    ChoiceOutcome outcome;
    bool holdingBack = false;
    {
        MutexLock choiceLock(live_.choiceMutex());
        std::array<PhoneId, kMaxInstances> instancePhones{};
        bool lowerWithoutPhone = false;
        for (int i = 0; i < kMaxInstances; ++i) {
            EngineCore* instance = live_.get(i);
            if (instance != nullptr) instancePhones[std::size_t(i)] = instance->currentPhoneId();
            if (i < index_ && (instance == nullptr || instancePhones[std::size_t(i)].isZero()))
                lowerWithoutPhone = true;
        }
        const std::vector<ChoiceRecord> records = registry_.choiceRecords();
        outcome = choosePhone(records, instancePhones, now);
        if (!outcome.chosen || !lowerWithoutPhone) {
            choice_.stopHoldingBack();
        } else if (choice_.holdBack(now)) {
            outcome.chosen.reset();
            holdingBack = true;
        } else {
            choice_.stopHoldingBack();
        }
        if (outcome.chosen) currentPhoneId_.store(*outcome.chosen);
    }
    if (holdingBack) choice_.lookAgainAt(now + ChoiceSchedule::kHoldBackRecheckSeconds);
    if (outcome.lookAgainAt) choice_.lookAgainAt(*outcome.lookAgainAt);
    if (outcome.chosen) PushCommand(Command::selectPhone(*outcome.chosen));
}

void EngineCore::reportInUseState() {
    VideoOutput* const output = this->output();
    const std::int32_t state = output && output->isCameraActive() ? 2 : 1;
    MutexLock lock(statusMutex_);
    if (state == lastInUseState_) return;
    lastInUseState_ = state;
    sendInstanceStatus(state);
}

}  // namespace lumox
