#include "engine/phone_states.h"

#include <optional>

#include "connection/link.h"
#include "connection/phone_registry.h"
#include "engine/engine_events.h"

namespace lumox {
PhoneState PhoneStates::get(const PhoneId& id) { return registry_.phoneState(id); }

void PhoneStates::reportLinkEnd(Link& link, PhoneState state) {
    // The host heard this link's phone connecting or streaming; it hears the
    // end too, even when the phone's record went meanwhile.
    auto held = hold();
    if (!set(link, state)) events_.OnPhoneState(link.phoneId(), state);
}

void PhoneStates::prune() {
    if (registry_.prune()) events_.OnPhonesChanged();
}

bool PhoneStates::set(Link& link, PhoneState state) {
    // Held to the end, so the host hears this state before anything it causes
    // (a refresh that connects again) can set the next one.
    auto held = hold();
    const std::optional<bool> changed = registry_.applyState(
        link.phoneId(), state, LinkFacts{link.viaUsb(), link.peerAddress(), link.endedInError()});
    if (!changed) return false;
    prune();
    if (*changed && state != PhoneState::kConnecting) events_.OnPhonesChanged();
    events_.OnPhoneState(link.phoneId(), state);
    return true;
}

}  // namespace lumox
