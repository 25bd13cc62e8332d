#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumox::test {

// A latch on a mutex and condition variable, for tests that also run under
// Wine: there std::latch's wait (the 32-bit Windows libstdc++ has no futex
// for its atomic waits) now and then never woke.
class CountLatch {
public:
    explicit CountLatch(std::size_t count) : count_(count) {}
    CountLatch(const CountLatch&) = delete;
    CountLatch& operator=(const CountLatch&) = delete;

    void countDown() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return count_ == 0; });
    }
    void arriveAndWait() {
        countDown();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_;
};

}  // namespace lumox::test
