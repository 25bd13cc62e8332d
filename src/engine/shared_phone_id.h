#pragma once

#include <mutex>

#include "common/phone_id.h"

namespace lumox {

// A PhoneId read and written by several threads as one unit, so no reader
// ever sees half of an update.
class SharedPhoneId {
public:
    PhoneId load() const {
        std::lock_guard lock(mutex_);
        return id_;
    }
    void store(const PhoneId& id) {
        std::lock_guard lock(mutex_);
        id_ = id;
    }

private:
    mutable std::mutex mutex_;
    PhoneId id_;
};

}  // namespace lumox
