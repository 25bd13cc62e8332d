#include "connection/heard_phones.h"

namespace lumox {

double HeardPhones::heard(const PhoneId& id, double now) {
    const auto found = firstHeard_.find(id);
    if (found != firstHeard_.end()) return found->second;
    if (order_.size() >= kCapacity) {
        firstHeard_.erase(order_.front());
        order_.pop_front();
    }
    firstHeard_.emplace(id, now);
    order_.push_back(id);
    return now;
}

void HeardPhones::clear() {
    firstHeard_.clear();
    order_.clear();
}

}  // namespace lumox
