/*
 * Runs one thread that waits about two seconds (20 sleeps of 100 ms), then repeats cycles of up to
 * ten passes followed by the periodic duties. A pass takes at most one command, fires a refresh
 * that is due and looks for a phone. The thread reads running_ between these steps, so stop waits
 * for the pass or duty in progress.
 */
#include "engine/control_loop.h"

#include <optional>

#include "common/thread_start.h"
#include "diagnostics/thread_failure.h"
#include "engine/command_queue.h"
#include "platform/clock.h"
#include "platform/process_clock.h"

namespace lumox {
namespace {

constexpr int kStartupWaits = 20;
constexpr int kPassesPerCycle = 10;
constexpr std::uint32_t kPassSleepMs = 100;

}  // namespace

bool ControlLoop::start() {
    // Set before the thread exists, since run() returns at its first check when it reads false.
    running_.store(true);
    if (startThread(thread_, [this]() noexcept { run(); })) return true;
    running_.store(false);
    return false;
}

void ControlLoop::stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
}

void ControlLoop::run() noexcept {
    for (int i = 0; i < kStartupWaits; ++i) {
        if (!running_.load()) return;
        platform::sleepMilliseconds(kPassSleepMs);
    }
    if (!running_.load()) return;

    // 0.0 means no refresh is pending. While one is, further refresh commands are dropped: one
    // taken at 100.0 with delay 5 sets 105.0, and another taken at 103.0 leaves that unchanged.
    double refreshDeadline = 0.0;
    while (running_.load()) {
        for (int pass = 0; pass < kPassesPerCycle; ++pass) {
            if (!running_.load()) break;
            // A pass that throws (memory ran out, a host callback threw) is
            // recorded and dropped, its command with it; the loop goes on.
            bool waited = false;
            const bool passed = runRecordingFailure(failure::kControlPassThrew, [&] {
                const std::optional<Command> command = queue_.take();
                if (command) {
                    if (command->kind == Command::Kind::kSelectPhone)
                        duties_.selectPhone(command->phone);
                    else if (command->kind == Command::Kind::kRefresh && refreshDeadline == 0.0)
                        refreshDeadline = ProcessClock::now() + command->delay;
                } else {
                    platform::sleepMilliseconds(kPassSleepMs);
                    waited = true;
                }
                if (refreshDeadline != 0.0 && ProcessClock::now() > refreshDeadline) {
                    // Cleared before the call, so a refresh that throws is not repeated on every
                    // pass.
                    refreshDeadline = 0.0;
                    duties_.refresh();
                }
                duties_.lookForPhone();
            });
            // A pass that threw before sleeping sleeps here, so a failure on every pass cannot
            // spin the thread.
            if (!passed && !waited) platform::sleepMilliseconds(kPassSleepMs);
        }
        // Also runs once when a stop cut the cycle short.
        runRecordingFailure(failure::kControlPassThrew, [&] { duties_.periodicDuties(); });
    }
}

}  // namespace lumox
