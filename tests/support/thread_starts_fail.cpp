#include "thread_starts_fail.h"

#include <cstddef>

namespace lumox::test {
namespace {

// Larger than any user address space (47 bits on x86-64), so the stack can
// never be mapped.
constexpr std::size_t kImpossibleStack = std::size_t(1) << 48;

}  // namespace

ThreadStartsFail::ThreadStartsFail() {
    if (pthread_getattr_default_np(&previous_) != 0) return;
    saved_ = true;
    pthread_attr_t impossible;
    if (pthread_attr_init(&impossible) != 0) return;
    if (pthread_attr_setstacksize(&impossible, kImpossibleStack) == 0 &&
        pthread_setattr_default_np(&impossible) == 0)
        active_ = true;
    pthread_attr_destroy(&impossible);
}

ThreadStartsFail::~ThreadStartsFail() {
    if (active_) pthread_setattr_default_np(&previous_);
    if (saved_) pthread_attr_destroy(&previous_);
}

}  // namespace lumox::test
