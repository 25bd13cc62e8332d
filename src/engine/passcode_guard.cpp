/*
 * Keeps two separate records under one mutex: the link already challenged, and a short list of
 * per-phone allowances that refill with time. Links are compared by address only, so
 * connectionStarted has to run before a reused Link's next challenge, or firstChallenge would
 * refuse it.
 */
#include "engine/passcode_guard.h"

#include <algorithm>

namespace lumox {

void PasscodeGuard::connectionStarted(const Link& link) {
    MutexLock lock(mutex_);
    if (challenged_ == &link) challenged_ = nullptr;
}

bool PasscodeGuard::firstChallenge(const Link& link) {
    MutexLock lock(mutex_);
    if (challenged_ == &link) return false;
    challenged_ = &link;
    return true;
}

bool PasscodeGuard::mayAskHost(const PhoneId& id, double now) {
    MutexLock lock(mutex_);
    auto found =
        std::find_if(allowances_.begin(), allowances_.end(), [&](const Allowance& a) { return a.id == id; });
    if (found == allowances_.end()) {
        // The phone evicted here starts with a full allowance when it asks again.
        if (allowances_.size() >= kTrackedPhones) {
            allowances_.erase(
                std::min_element(allowances_.begin(), allowances_.end(),
                                 [](const Allowance& a, const Allowance& b) { return a.updated < b.updated; }));
        }
        allowances_.push_back(Allowance{id, kQueriesPerPhone, now});
        found = allowances_.end() - 1;
    }
    Allowance& allowance = *found;
    const double elapsed = std::max(0.0, now - allowance.updated);
    // Fractions are kept even on refusal: from 0, asking after 10 s gives 0.5 and fails, 10 s
    // later 1.0 passes.
    allowance.questions = std::min(kQueriesPerPhone, allowance.questions + elapsed / kRefillSeconds);
    allowance.updated = now;
    if (allowance.questions < 1.0) return false;
    allowance.questions -= 1.0;
    return true;
}

void PasscodeGuard::passcodeEntered(const PhoneId& id) {
    MutexLock lock(mutex_);
    allowances_.erase(
        std::remove_if(allowances_.begin(), allowances_.end(), [&](const Allowance& a) { return a.id == id; }),
        allowances_.end());
}

}  // namespace lumox
