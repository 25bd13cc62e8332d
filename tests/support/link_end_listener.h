#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "connection/link_listener.h"

namespace lumox::test {

// A link listener that keeps how the link ended ("failed" or "closed") and
// counts its messages. With throwOnMessage set, handling a message throws
// std::bad_alloc after counting it, as the engine's dispatch did when a
// notice's host text could not be allocated.
class LinkEndListener : public LinkListener {
public:
    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override { end("failed"); }
    void OnLinkClosed(Link&) override { end("closed"); }
    void OnMessage(Link&, const std::uint8_t*, std::size_t) override {
        {
            std::lock_guard lock(mutex_);
            ++messages_;
        }
        if (throwOnMessage.load()) throw std::bad_alloc();
    }

    // How the link ended; empty when it did not within 20 s.
    std::string waitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !end_.empty(); });
        return end_;
    }
    int messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::atomic<bool> throwOnMessage{false};

private:
    void end(const char* how) {
        std::lock_guard lock(mutex_);
        end_ = how;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string end_;
    int messages_ = 0;
};

}  // namespace lumox::test
