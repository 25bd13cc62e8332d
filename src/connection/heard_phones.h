#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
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
    // Ids remembered; the one heard longest ago is forgotten first, so a
    // phone that keeps beaconing is never forgotten.
    static constexpr std::size_t kCapacity = 8192;

    // The id was heard at `now`; returns when it was first heard.
    double heard(const PhoneId& id, double now);
    void clear();
    std::size_t size() const { return ids_.size(); }

private:
    struct Heard {
        double first = 0.0;
        std::list<PhoneId>::iterator position;
    };
    std::unordered_map<PhoneId, Heard, PhoneIdHash> ids_;
    std::list<PhoneId> order_;  // heard longest ago first
};

}  // namespace lumox
