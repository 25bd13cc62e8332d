#pragma once

#include <mutex>

#include "common/thread_annotations.h"

namespace lumox {

// std::mutex as a lock clang's thread-safety analysis knows (libstdc++'s is
// not annotated). Members it guards are declared GUARDED_BY(it).
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope (from the constructor, or one the caller locked
// with try_lock, taken over with std::adopt_lock); unlock() and lock() give it back and take it
// again within the scope. A std::condition_variable waits on native(): the
// wait gives the mutex back and has it again when it returns, so the members
// it guards may be read right after (and, in the predicate, which runs with the
// mutex held, through a lambda declared REQUIRES).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Takes over a mutex the caller has locked (after a successful try_lock).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace lumox
