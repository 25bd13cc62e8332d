#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "common/phone_id.h"
#include "common/phone_id_hash.h"

namespace lumox {

// When each of the phone ids most recently reported over the network was
// first heard, for the last kCapacity ids: a phone that beacons is heard again
// after a second, however many other ids a flood brings meanwhile, even when
// its record had to make room. Not locked itself: the registry owns it and
// guards it with its lock.
class HeardPhones {
public:
    // Ids remembered; the one first heard longest ago is forgotten first.
    static constexpr std::size_t kCapacity = 8192;

    // The id was heard at `now`; returns when it was first heard.
    double heard(const PhoneId& id, double now);
    void clear();
    std::size_t size() const { return firstHeard_.size(); }

private:
    std::unordered_map<PhoneId, double, PhoneIdHash> firstHeard_;
    std::deque<PhoneId> order_;  // oldest first
};

}  // namespace lumox
