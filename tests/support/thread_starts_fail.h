#pragma once

#include <pthread.h>

namespace lumox::test {

// While it lives, no new thread of the process can start: the default thread
// attributes ask for a stack larger than the address space, so pthread_create
// fails (EAGAIN) and std::thread throws std::system_error, as when the system
// is out of memory or threads. Threads already running are not touched.
// Restores the previous default attributes at the end.
class ThreadStartsFail {
public:
    ThreadStartsFail();
    ~ThreadStartsFail();
    ThreadStartsFail(const ThreadStartsFail&) = delete;
    ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;

    // False when the default attributes could not be changed.
    bool active() const { return active_; }

private:
    pthread_attr_t previous_{};
    bool saved_ = false;
    bool active_ = false;
};

}  // namespace lumox::test
