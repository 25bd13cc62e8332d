#pragma once

#include "common/mutex.h"
#include "connection/phone_registry.h"

namespace lumox::test {

// What tests do to a registry that the engine never does: take its lock, edit
// a record in place, record a failed attempt without a connection.
struct RegistryAccess {
    static Mutex& mutex(PhoneRegistry& registry) RETURN_CAPABILITY(registry.mutex_) { return registry.mutex_; }

    // Runs `edit` on the record with this id under the lock; false without one.
    template <typename Edit>
    static bool edit(PhoneRegistry& registry, const PhoneId& id, Edit edit) {
        MutexLock lock(registry.mutex_);
        PhoneEntry* entry = registry.findLocked(id);
        if (entry == nullptr) return false;
        edit(*entry);
        return true;
    }

    // A failed attempt of the phone at `now` with the routes its record has.
    static void recordFailure(PhoneRegistry& registry, const PhoneId& id, double now) {
        MutexLock lock(registry.mutex_);
        PhoneEntry* entry = registry.findLocked(id);
        registry.backoff_.recordFailure(id, entry ? entry->routes() : PhoneRoutes{}, now);
    }
};

}  // namespace lumox::test
