#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace lumox {

// Starts `thread` (which must not be running) with `body`. std::thread throws
// std::system_error when the system gives no thread (no room for its stack,
// the process's thread limit) and std::bad_alloc when its state cannot be
// allocated; on an engine thread either would end the process. This gives
// false instead, and the caller treats it as a failed attempt.
template <class Body>
bool startThread(std::thread& thread, Body&& body) noexcept {
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
    return false;
}

}  // namespace lumox
