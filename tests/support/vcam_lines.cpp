// What both targets' VcamProcess share: the driver's lines (collected,
// waited for, checked for violations), its restart, and the lines' fields.
// Starting, talking to and stopping the process is each target's own
// (tests/support/vcam_process.cpp, tests/win/support/vcam_process.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "vcam_process.h"

namespace lumox::test {

bool VcamProcess::restart(const std::vector<std::string>& arguments) {
    arguments_ = arguments;
    return restart();
}

// Earlier lines stay in lines_, but the cursor moves past them so that waitFor cannot match output
// of the previous run. Both resets come before spawn(): done later, they could wipe out the new
// process's end or skip its first lines.
bool VcamProcess::restart() {
    stop();
    {
        std::lock_guard lock(mutex_);
        ended_ = false;
        cursor_ = lines_.size();
    }
    spawn();
    return ready_;
}

void VcamProcess::expectViolation(const std::string& what) {
    std::lock_guard lock(mutex_);
    expectedViolations_.push_back(what);
}

// Looks at the lines from index `from` on. An expected violation must equal the `what` field
// exactly and is not used up, so one entry covers repeats.
void VcamProcess::checkViolations(std::size_t from) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        if (line.compare(0, 10, "violation ") != 0) continue;
        const std::string what = field(line, "what");
        bool expected = false;
        for (const std::string& allowed : expectedViolations_) expected = expected || allowed == what;
        if (!expected) ADD_FAILURE() << "lumox-vcam: " << line;
    }
    checkedUpTo_ = lines_.size();
}

// Takes the complete lines out of `pending` and leaves an unfinished tail for the next call:
// "a\nb" stores "a" and keeps "b".
void VcamProcess::collect(std::string& pending) {
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows text output
        pending.erase(0, newline + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        arrived_.notify_all();
    }
}

void VcamProcess::markEnded() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

// Consumes lines up to and including the match, so a later call does not see the ones passed over.
// The deadline is fixed at the start; arriving lines do not extend it. Returns an empty string on
// time-out or once the process has ended.
std::string VcamProcess::waitFor(const std::string& needle, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; cursor_ < lines_.size(); ++cursor_) {
            if (lines_[cursor_].find(needle) != std::string::npos) return lines_[cursor_++];
        }
        if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The wait gives up the lock, so a line may have arrived just as the time ran out;
            // look once more.
            for (; cursor_ < lines_.size(); ++cursor_)
                if (lines_[cursor_].find(needle) != std::string::npos) return lines_[cursor_++];
            return {};
        }
    }
}

void VcamProcess::skipSeen() {
    std::lock_guard lock(mutex_);
    cursor_ = lines_.size();
}

std::vector<std::string> VcamProcess::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t VcamProcess::count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_) n += line.find(needle) != std::string::npos;
    return n;
}

std::string field(const std::string& line, const std::string& key) {
    const std::string tag = key + "=";
    // The leading space keeps key "id" from matching inside "grid=5"; a field at the very start of
    // the line is handled separately.
    std::size_t at = line.find(" " + tag);
    if (at == std::string::npos) {
        if (line.compare(0, tag.size(), tag) != 0) return {};
        at = 0;
    } else {
        at += 1;
    }
    at += tag.size();
    // For "size w=64 h=48" and key "w", `at` is 7 and the next space is at 9, giving "64". In the
    // last field no space is found, and substr stops at the line's end.
    return line.substr(at, line.find(' ', at) - at);
}

long long numberField(const std::string& line, const std::string& key) {
    const std::string text = field(line, key);
    // A missing or empty field gives -999999, while text that does not start with a number gives
    // 0.
    return text.empty() ? -999999 : std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace lumox::test
