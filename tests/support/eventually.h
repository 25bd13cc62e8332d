#pragma once

#include <chrono>
#include <thread>

namespace lumox::test {

// Polls `condition` until it holds or `timeout` has passed; whether it held.
// For state that another thread or process changes with nothing to wait on.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    constexpr std::chrono::milliseconds kPollInterval(10);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return condition();
}

}  // namespace lumox::test
