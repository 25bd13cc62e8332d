#pragma once

// What a recording callback saw, in order, shared between the thread that
// reports and the test that waits for it. Header-only and free of GoogleTest.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace lumox::test {

template <typename Event>
class EventLog {
public:
    // Notifies under the lock: a waiter that sees the event may destroy the
    // log at once.
    void push(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Every event so far.
    std::vector<Event> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until `ready(events)` holds for the events so far, or `timeout`
    // has passed; whether it held.
    template <typename Ready>
    bool waitUntil(Ready ready, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ready(std::as_const(events_)); });
    }

    // The first event not taken yet, waiting up to `timeout` for one; false
    // when none came.
    bool next(Event& event, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return taken_ < events_.size(); })) return false;
        event = events_[taken_++];
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t taken_ = 0;  // events handed out by next()
};

}  // namespace lumox::test
