#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace lumox {

// Starts `thread` (which must not be running) with `body`. std::thread throws
// std::system_error when the system gives no thread (no room for its stack,
// the process's thread limit) and std::bad_alloc when its state cannot be
// allocated; on an engine thread either would end the process. This gives
// false instead, and the caller treats it as a failed attempt.
//
// The body must be noexcept: an exception that leaves a thread's body ends
// the process, so each body catches what its work throws, records it and
// ends that work in a way of its own (a link fails, a tick is dropped).
template <class Body>
bool startThread(std::thread& thread, Body&& body) noexcept {
    static_assert(std::is_nothrow_invocable_v<Body&>, "a thread's body must catch everything it throws");
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {}
    return false;
}

}  // namespace lumox
