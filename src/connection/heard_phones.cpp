#include "connection/heard_phones.h"

#include <iterator>

namespace lumox {

double HeardPhones::heard(const PhoneId& id, double now) {
    const auto found = ids_.find(id);
    if (found != ids_.end()) {
        order_.splice(order_.end(), order_, found->second.position);
        return found->second.first;
    }
    if (ids_.size() >= kCapacity) {
        ids_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(id);
    ids_.emplace(id, Heard{now, std::prev(order_.end())});
    return now;
}

void HeardPhones::clear() {
    ids_.clear();
    order_.clear();
}

}  // namespace lumox
