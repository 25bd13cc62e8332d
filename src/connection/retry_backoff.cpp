/*
 * Tracks, per phone id, how many attempts failed in a row, when the next may start and which route
 * sets they used. Each failure lengthens the wait and adds its routes. A new route or a report
 * after a silence ends the wait but keeps the entry, while a success erases it. No clock is read
 * here: callers pass `now`, and `retryAt` is a point on that same time line.
 */
#include "connection/retry_backoff.h"

#include <algorithm>
#include <utility>
#include <limits>

namespace lumox {
namespace {

// The wait after the n-th failure in a row (n >= 1).
double delayAfter(std::uint32_t failures) {
    // The waits run 1, 2, 4, 8, 16 and then 30: the sixth failure doubles to 32 and is cut back.
    // The loop stops at the cap, so a huge count costs no more than five doublings.
    double delay = RetryBackoff::kFirstDelaySeconds;
    for (std::uint32_t i = 1; i < failures && delay < RetryBackoff::kMaxDelaySeconds; ++i) delay *= 2.0;
    return std::min(delay, RetryBackoff::kMaxDelaySeconds);
}

}  // namespace

const RetryBackoff::Phone* RetryBackoff::find(const PhoneId& id) const {
    const auto found = phones_.find(id);
    return found == phones_.end() ? nullptr : &found->second;
}

RetryBackoff::Phone* RetryBackoff::find(const PhoneId& id) {
    const auto found = phones_.find(id);
    return found == phones_.end() ? nullptr : &found->second;
}

RetryBackoff::Phone& RetryBackoff::findOrAdd(const PhoneId& id, const Keep& keep) {
    if (Phone* phone = find(id)) return *phone;
    if (phones_.size() >= kMaxPhones) {
        // Not kept before kept, then the wait that ended first.
        auto worth = [&](const auto& phone) {
            // Pairs compare the flag first and false sorts before true, so an unkept phone with
            // `retryAt` 90 goes before a kept one with 5. An empty `keep` gives false for all,
            // leaving the time to decide.
            return std::make_pair(keep && keep(phone.first), phone.second.retryAt);
        };
        auto first = std::min_element(phones_.begin(), phones_.end(),
                                      [&](const auto& a, const auto& b) { return worth(a) < worth(b); });
        phones_.erase(first);
    }
    return phones_[id];
}

void RetryBackoff::recordFailure(const PhoneId& id, const PhoneRoutes& tried, double now, double lastReport,
                                 const Keep& keep) {
    Phone& phone = findOrAdd(id, keep);
    // The default `lastReport` of 0 must not wipe a later time stored by networkReported.
    phone.lastReport = std::max(phone.lastReport, lastReport);
    // Stops at the maximum, because a wrap to 0 would read as no failure at all.
    if (phone.failures < std::numeric_limits<std::uint32_t>::max()) ++phone.failures;
    phone.retryAt = now + delayAfter(phone.failures);
    phone.streamingSince.reset();
    // A set already listed is not added again, so repeated failures on the same routes cannot push
    // the others out.
    if (std::find(phone.tried.begin(), phone.tried.end(), tried) == phone.tried.end()) {
        if (phone.tried.size() >= kMaxTriedRouteSets) phone.tried.erase(phone.tried.begin());
        phone.tried.push_back(tried);
    }
}

void RetryBackoff::recordStreaming(const PhoneId& id, double now, const Keep& keep) {
    // Failures and wait stay as they are, so a stream that breaks early carries on the doubling.
    findOrAdd(id, keep).streamingSince = now;
}

bool RetryBackoff::streamedSteadily(const PhoneId& id, double now) const {
    const Phone* phone = find(id);
    return phone != nullptr && phone->streamingSince && now - *phone->streamingSince >= kSteadySeconds;
}

void RetryBackoff::recordSuccess(const PhoneId& id) { phones_.erase(id); }

bool RetryBackoff::routesReported(const PhoneId& id, const PhoneRoutes& routes) {
    Phone* phone = find(id);
    if (phone == nullptr || phone->failures == 0 || !routes.hasRouteBeyond(phone->tried)) return false;
    // The routes tried so far stay known: a phone seen by turns at two
    // addresses does not end its wait with each turn.
    phone->failures = 0;
    // Only the count and the wait start over: after four failures (8 s), the next one waits 1 s
    // again.
    phone->retryAt = 0.0;
    return true;
}

bool RetryBackoff::networkReported(const PhoneId& id, double now, double gap) {
    Phone* phone = find(id);
    if (phone == nullptr) return false;
    // A first report is never fresh, since 0 stands for no earlier one. With a gap of 10, reports
    // at 100 and 111 end the wait; 100 and 110 do not.
    const bool fresh = phone->lastReport != 0.0 && now - phone->lastReport > gap;
    phone->lastReport = now;
    if (!fresh || phone->failures == 0) return false;
    phone->failures = 0;
    phone->retryAt = 0.0;
    return true;
}

double RetryBackoff::retryAt(const PhoneId& id) const {
    const Phone* phone = find(id);
    return phone ? phone->retryAt : 0.0;
}

std::uint32_t RetryBackoff::failures(const PhoneId& id) const {
    const Phone* phone = find(id);
    return phone ? phone->failures : 0;
}

}  // namespace lumox
