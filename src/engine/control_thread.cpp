// The duties the control thread (ControlLoop) carries out for an opened
// instance: it chooses a phone when the instance has none, reports the phone
// list, moves a phone from Wi-Fi to USB, releases phones other instances take,
// and performs the periodic duties (in-use status, address changes, format
// follow-up).
#include <algorithm>
#include <optional>

#include "common/phone_id.h"
#include "platform/process_clock.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"
#include "engine/engine_core.h"
#include "output/video_output.h"

namespace lumox {
namespace {

// A candidate's score must beat this to be chosen.
constexpr std::int32_t kScoreFloor = -1000000;
// The failure point of a connection whose phone did not stream in time.
constexpr std::int32_t kStreamStartFailure = 249;

bool isCurrentOfAnyInstance(const LiveInstances& live, const PhoneId& id) {
    for (int i = 0; i < kMaxInstances; ++i) {
        EngineCore* instance = live.get(i);
        if (instance == nullptr) break;
        if (instance->currentPhoneId() == id) return true;
    }
    return false;
}

}  // namespace

void EngineCore::lookForPhone() {
    if (choice_.due(ProcessClock::now()) && currentPhoneId_.load().isZero()) chooseAutomatically();
}

void EngineCore::periodicDuties() {
    reportInUseState();
    checkAddressChange();
    followWantedFormat();
    checkStreamStart();
}

// A phone that answers the format request with pings only, or with nothing
// the stream needs, would hold the instance for ever: its connection ends
// as a failed attempt (a close before streaming), and the choice moves on.
// A phone waiting for its passcode is left to wait.
void EngineCore::checkStreamStart() {
    const Link* late = streamStart_.overdue(ProcessClock::now());
    if (late == nullptr) return;
    if (registry_.phoneState(currentPhoneId_.load()) == PhoneState::kPasscodeRequested) return;
    if (currentLink_.closeIf(late)) RecordFailure("qc", kStreamStartFailure);
}

void EngineCore::selectPhone(const PhoneId& id) {
    for (int i = 0; i < kMaxInstances; ++i) {
        EngineCore* instance = live_.get(i);
        if (instance == nullptr) break;
        if (instance != this && instance->currentPhoneId() == id) release(*instance);
    }
    release(*this);
    // The phone is this instance's before any link thread runs, so a link that
    // fails before Connect returns clears it (OnPhoneDisconnected) for good.
    currentPhoneId_.store(id);
    if (!Connect(id)) currentPhoneId_.store(PhoneId{});
}

// Another instance's control thread may release this instance's phone while
// this instance's own threads use its links. That is safe because the links
// are taken out under the instance's links mutex and retired before they are
// destroyed: a retired link is never made current again (a hello still in
// flight on it is dropped) and no send through it is running, and destruction
// joins the link's receive thread, the only thread that runs its callbacks.
// The output goes back to the placeholder once the links are gone, so a camera
// whose phone went to another instance does not freeze on its last picture.
void EngineCore::release(EngineCore& instance) {
    instance.currentPhoneId_.store(PhoneId{});
    const std::optional<PhoneId> last = instance.retireLinks();
    if (!last) return;
    // An instance with a link is opened, so its output exists and stays.
    instance.returnToPlaceholder();
    instance.registry_.resetState(*last, PhoneState::kIdle);
}

void EngineCore::refresh() {
    if (currentPhoneId_.load().isZero())
        chooseAutomatically();
    else
        reportPhoneList();
}

// Phones whose retry wait has not ended are skipped, and the instance looks
// again when the first such wait ends. An instance above 0 leaves a free phone
// to a lower instance without a phone, but only for a short grace: a lower
// instance that cannot or does not take it never keeps the others from
// streaming.
void EngineCore::chooseAutomatically() {
    // A selection waiting in the queue runs next; choosing now would replace it.
    if (queue_.hasSelect()) return;
    auto& registry = registry_;
    const double now = ProcessClock::now();
    std::optional<PhoneId> chosen;
    std::optional<double> firstRetry;
    bool holdingBack = false;
    {
        std::lock_guard registryLock(registry.mutex());
        bool lowerWithoutPhone = false;
        for (int i = 0; i < index_ && i < kMaxInstances; ++i) {
            EngineCore* lower = live_.get(i);
            if (lower == nullptr || lower->currentPhoneId().isZero()) lowerWithoutPhone = true;
        }
        {
            std::lock_guard selectionLock(live_.choiceMutex());
            std::int32_t bestScore = kScoreFloor;
            for (const auto& entry : registry.entries()) {
                if (!isSelectableKind(entry->kind)) continue;
                if (entry->state >= PhoneState::kConnecting) continue;
                if (isCurrentOfAnyInstance(live_, entry->id)) continue;
                const double retryAt = registry.backoffLocked().retryAt(entry->id);
                if (retryAt > now) {
                    firstRetry = firstRetry ? std::min(*firstRetry, retryAt) : retryAt;
                    continue;
                }
                const std::int32_t score = std::max(entry->networkScore, entry->usbScore);
                if (score > bestScore) {
                    bestScore = score;
                    chosen = entry->id;
                }
            }
        }
        if (!chosen || !lowerWithoutPhone) {
            choice_.stopHoldingBack();
        } else if (choice_.holdBack(now)) {
            chosen.reset();
            holdingBack = true;
        } else {
            choice_.stopHoldingBack();
        }
        if (chosen) currentPhoneId_.store(*chosen);
    }
    if (holdingBack) choice_.lookAgainAt(now + ChoiceSchedule::kHoldBackRecheckSeconds);
    if (firstRetry) choice_.lookAgainAt(*firstRetry);
    if (chosen) PushCommand(Command::selectPhone(*chosen));
}

void EngineCore::reportPhoneList() {
    auto& registry = registry_;
    const PhoneId current = currentPhoneId_.load();
    const bool usb = viaUsb();
    std::vector<PhoneListEntry> list;
    bool switchToUsb = false;
    {
        std::lock_guard lock(registry.mutex());
        for (const auto& entry : registry.entries()) {
            PhoneListEntry line;
            line.idText = entry->id.idText();
            line.label = entry->name;
            if (entry->id == current && entry->state == PhoneState::kStreaming) {
                line.isCurrent = 1;
                line.label += usb ? " [USB]" : " [WiFi]";
                if (!usb && entry->onUsb) switchToUsb = true;
            } else if ((entry->state != PhoneState::kIdle && entry->state != PhoneState::kStreaming &&
                        entry->state != PhoneState::kPasscodeRequested) ||
                       entry->name[0] == '\0') {
                continue;
            }
            list.push_back(std::move(line));
        }
    }
    if (switchToUsb) PushCommand(Command::selectPhone(current));
    notifier_->ReportPhoneList(list);
}

void EngineCore::reportInUseState() {
    VideoOutput* const output = this->output();
    const std::int32_t state = output && output->isCameraActive() ? 2 : 1;
    std::lock_guard lock(statusMutex_);
    if (state == lastInUseState_) return;
    lastInUseState_ = state;
    sendInstanceStatus(state);
}

}  // namespace lumox
