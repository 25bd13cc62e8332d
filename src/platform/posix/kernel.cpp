// Named kernel objects on Linux: POSIX shared-memory objects named after the
// Windows object names, scoped by the device directory so that separate
// drivers (and parallel tests) never meet. The mutex is a robust,
// process-shared, recursive pthread mutex; the event is a shared word with
// futex waits. Every object is created owner-only; an existing one is used
// only when it is this user's and private to it. Each is held under a lease
// (shared_object.h), so that its name goes with its last user.
#include "platform/kernel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/posix/device_protocol.h"
#include "platform/posix/shared_object.h"
#include "platform/posix/tsan_annotations.h"

namespace lumox::platform {
namespace {

// Applies to each of an opener's two waits, first for the object's size and then for its
// initialised word, so giving up can take about two seconds.
constexpr int kSetupWaitMs = 1000;

// A shm_open name may hold no slash but the first, so separators become dots: with scope s1,
// Global\Frame gives /lumox-s1-Global.Frame. An empty name gives the bare prefix.
std::string objectName(const std::string& name) {
    std::string out = "/lumox-" + devproto::deviceScope() + "-";
    for (char c : name) out += (c == '\\' || c == '/') ? '.' : c;
    return out;
}

// Monotonic, so setting the wall clock does not change a wait. Nanoseconds are carried into the
// seconds because a timespec must hold fewer than 1,000,000,000: 1500 ms after 10 s 700,000,000 ns
// is 12 s 200,000,000 ns.
timespec deadlineAfter(unsigned ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nsec = now.tv_nsec + (long long)(ms % 1000) * 1'000'000LL;
    now.tv_sec += time_t(ms / 1000) + time_t(nsec / 1'000'000'000LL);
    now.tv_nsec = long(nsec % 1'000'000'000LL);
    return now;
}

// Zero or negative once the deadline has passed. A negative nanosecond difference corrects the
// seconds: from 4 s 900 ms to 5 s 100 ms is 1000 - 800 = 200.
long long millisecondsUntil(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)(deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000LL;
}

void sleepOneMillisecond() {
    timespec ts{0, 1'000'000L};
    nanosleep(&ts, nullptr);
}

void markRefused(bool* refused, SharedObject::Result result) {
    if (refused) *refused = result == SharedObject::Result::kRefused;
}

// A small shared object holding a `State` whose first word is set to 1 by
// the creator once the rest is initialised. Opening an existing object waits
// (bounded) for that.
template <typename State>
State* createSmallObject(const std::string& name, bool& created, SharedObject& object, bool* refused) {
    const SharedObject::Result result = SharedObject::acquire(objectName(name), true, object);
    markRefused(refused, result);
    created = result == SharedObject::Result::kCreated;
    if (!created && result != SharedObject::Result::kOpened) return nullptr;
    if (created) {
        if (ftruncate(object.fd(), sizeof(State)) != 0) {
            // Assigning an empty object gives up the lease and, when no other process holds the
            // object, removes its name, so a half-made object does not stay in the way of the next
            // create.
            object = SharedObject();
            return nullptr;
        }
    } else {
        // The creator may not have sized it yet.
        const timespec deadline = deadlineAfter(kSetupWaitMs);
        for (;;) {
            struct stat info {};
            if (fstat(object.fd(), &info) != 0) break;
            if (std::size_t(info.st_size) >= sizeof(State)) break;
            if (millisecondsUntil(deadline) <= 0) {
                object = SharedObject();
                return nullptr;
            }
            sleepOneMillisecond();
        }
    }
    void* memory = mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, object.fd(), 0);
    if (memory == MAP_FAILED) {
        object = SharedObject();
        return nullptr;
    }
    return static_cast<State*>(memory);
}

// For openers only. The acquire load pairs with the creator's release store, so once it reads 1
// the mutex set up before that store is visible too. If the creator died first, this times out;
// the caller then drops its lease, which removes the name when nobody else holds it, and a later
// create starts afresh.
template <typename State>
bool waitUntilInitialised(State* state) {
    const timespec deadline = deadlineAfter(kSetupWaitMs);
    while (std::atomic_ref<std::uint32_t>(state->initialised).load(std::memory_order_acquire) != 1) {
        if (millisecondsUntil(deadline) <= 0) return false;
        sleepOneMillisecond();
    }
    return true;
}

class PosixSection final : public SharedSection {
public:
    PosixSection(SharedObject object, std::uint8_t* data, std::size_t size)
        : object_(std::move(object)), data_(data), size_(size) {}
    ~PosixSection() override { munmap(data_, size_); }
    std::uint8_t* data() override { return data_; }
    std::size_t size() const override { return size_; }

private:
    SharedObject object_;  // given up once the destructor has unmapped the view
    std::uint8_t* data_;
    std::size_t size_;
};

// Takes over the lease: on failure the parameter's destructor gives it up, on success the section
// keeps it. A size of 0 makes mmap fail and gives null.
std::unique_ptr<SharedSection> mapSection(SharedObject object, std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object.fd(), 0);
    if (memory == MAP_FAILED) return nullptr;
    return std::make_unique<PosixSection>(std::move(object), static_cast<std::uint8_t*>(memory), size);
}

// Lies in shared memory, so processes that use the same object must agree on the order and size of
// these fields.
struct MutexState {
    std::uint32_t initialised;
    std::uint32_t spare;
    pthread_mutex_t mutex;
};

class PosixMutex final : public NamedMutex {
public:
    PosixMutex(MutexState* state, SharedObject object) : state_(state), object_(std::move(object)) {}
    ~PosixMutex() override { munmap(state_, sizeof(MutexState)); }

    // The mutex is recursive: the holding thread can lock again and then owes one unlock for each
    // lock. A timeout of 0 still takes a mutex that is free.
    WaitResult lock(unsigned timeoutMs) override {
        const timespec deadline = deadlineAfter(timeoutMs);
        tsan::beforeTimedLock(&state_->mutex);
        const int result = pthread_mutex_clocklock(&state_->mutex, CLOCK_MONOTONIC, &deadline);
        tsan::afterTimedLock(&state_->mutex, result == 0 || result == EOWNERDEAD);
        if (result == 0) return WaitResult::kSignalled;
        // Without the pthread_mutex_consistent call, the next unlock would leave the mutex
        // unrecoverable and later locks would fail.
        if (result == EOWNERDEAD) {
            // The owner died holding it (an abandoned mutex on Windows): the
            // guarded words are plain values, so the mutex is taken over.
            pthread_mutex_consistent(&state_->mutex);
            return WaitResult::kSignalled;
        }
        return result == ETIMEDOUT ? WaitResult::kTimeout : WaitResult::kFailed;
    }

    void unlock() override { pthread_mutex_unlock(&state_->mutex); }

private:
    MutexState* state_;
    SharedObject object_;
};

struct EventState {
    std::uint32_t initialised;
    std::uint32_t signalled;
};

class PosixEvent final : public NamedEvent {
public:
    PosixEvent(EventState* state, SharedObject object) : state_(state), object_(std::move(object)) {}
    ~PosixEvent() override { munmap(state_, sizeof(EventState)); }

    // The store must come before the wake: a waiter that read 0 but is not yet asleep is then
    // turned back by the futex's own check of the word. INT_MAX wakes all the waiters, and the
    // word stays 1 for later ones until reset().
    void set() override {
        word().store(1, std::memory_order_release);
        syscall(SYS_futex, &state_->signalled, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    void reset() override { word().store(0, std::memory_order_release); }

    WaitResult wait(unsigned timeoutMs) override {
        const timespec deadline = deadlineAfter(timeoutMs);
        for (;;) {
            if (word().load(std::memory_order_acquire) != 0) return WaitResult::kSignalled;
            const long long left = millisecondsUntil(deadline);
            if (left <= 0) return WaitResult::kTimeout;
            timespec relative{time_t(left / 1000), long(left % 1000) * 1'000'000L};
            // Returns on a wake, a timeout, a signal, or at once when the word is not 0; the loop
            // checks the word again in each case. The operation is not the process-private one
            // because set() may run in another process.
            syscall(SYS_futex, &state_->signalled, FUTEX_WAIT, 0, &relative, nullptr, 0);
        }
    }

private:
    std::atomic_ref<std::uint32_t> word() { return std::atomic_ref<std::uint32_t>(state_->signalled); }

    EventState* state_;
    SharedObject object_;
};

}  // namespace

// Never creates. The size is a minimum: of a larger object only the first size bytes are mapped.
// One that is too small gives null with the refused flag false, since that flag reflects only the
// result of acquire().
std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, std::size_t size, bool* refused) {
    SharedObject object;
    const SharedObject::Result result = SharedObject::acquire(objectName(name), false, object);
    markRefused(refused, result);
    if (result != SharedObject::Result::kOpened) return nullptr;
    // Mapping past the object's end would fault on first touch.
    struct stat info {};
    if (fstat(object.fd(), &info) != 0 || info.st_size < 0 || std::size_t(info.st_size) < size) return nullptr;
    return mapSection(std::move(object), size);
}

// A new object has size 0 and is extended here with zeros; an existing one that already has this
// size keeps its contents.
std::unique_ptr<SharedSection> SharedSection::create(const std::string& name, std::size_t size) {
    SharedObject object;
    const SharedObject::Result result = SharedObject::acquire(objectName(name), true, object);
    if (result != SharedObject::Result::kOpened && result != SharedObject::Result::kCreated) return nullptr;
    struct stat info {};
    if (fstat(object.fd(), &info) != 0 ||
        (std::size_t(info.st_size) != size && ftruncate(object.fd(), off_t(size)) != 0))
        return nullptr;
    return mapSection(std::move(object), size);
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool* refused) {
    bool created = false;
    SharedObject object;
    MutexState* state = createSmallObject<MutexState>(name, created, object, refused);
    if (!state) return nullptr;
    if (created) {
        // Process sharing lets others lock the mutex through their own mappings; robustness makes
        // a dead owner show up as EOWNERDEAD in lock() instead of blocking the waiters.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        const int result = pthread_mutex_init(&state->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (result != 0) {
            munmap(state, sizeof(MutexState));
            return nullptr;
        }
        std::atomic_ref<std::uint32_t>(state->initialised).store(1, std::memory_order_release);
    } else if (!waitUntilInitialised(state)) {
        munmap(state, sizeof(MutexState));
        return nullptr;
    }
    return std::make_unique<PosixMutex>(state, std::move(object));
}

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, bool, bool* refused) {
    bool created = false;
    SharedObject object;
    EventState* state = createSmallObject<EventState>(name, created, object, refused);
    if (!state) return nullptr;
    // Zeroed memory already is an event that is not set, so only the flag is left to write.
    if (created) {
        std::atomic_ref<std::uint32_t>(state->initialised).store(1, std::memory_order_release);
    } else if (!waitUntilInitialised(state)) {
        munmap(state, sizeof(EventState));
        return nullptr;
    }
    return std::make_unique<PosixEvent>(state, std::move(object));
}

// Does not look at leases: processes that have the object mapped go on using it, while the next
// create makes a separate one. Their release leaves that new name alone, as it no longer refers to
// their object.
void removeKernelObject(const std::string& name) { shm_unlink(objectName(name).c_str()); }

void removeAbandonedKernelObjects() { SharedObject::removeAbandoned(objectName("")); }

}  // namespace lumox::platform
