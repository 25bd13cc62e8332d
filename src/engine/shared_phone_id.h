#pragma once

#include "common/mutex.h"
#include "common/phone_id.h"

namespace lumox {

// A PhoneId read and written by several threads as one unit, so no reader
// ever sees half of an update.
class SharedPhoneId {
public:
    PhoneId load() const {
        MutexLock lock(mutex_);
        return id_;
    }
    void store(const PhoneId& id) {
        MutexLock lock(mutex_);
        id_ = id;
    }

private:
    mutable Mutex mutex_;
    PhoneId id_ GUARDED_BY(mutex_);
};

}  // namespace lumox
