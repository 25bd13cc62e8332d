#include "connection/heard_phones.h"

#include <cstring>

namespace lumox {

std::size_t HeardPhones::Hash::operator()(const PhoneId& id) const {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), sizeof a);
    std::memcpy(&b, id.bytes.data() + sizeof a, sizeof b);
    return std::size_t(a ^ (b * 0x9e3779b97f4a7c15ull));
}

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
