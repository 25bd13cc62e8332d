/*
 * Drives the phone program as a child process through two pipes. The constructor spawns it and
 * starts a reader thread, which splits the output into lines, stores them under mutex_ and wakes
 * waiting callers. The wait methods share waitFor and one cursor, so successive waits move forward
 * through the output, while the counting and listing methods look at all lines. Exit status is
 * collected only in reap, which the destructor and waitExit poll.
 */
#include "phone_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tied_child.h"

extern char** environ;

namespace lumox::test {

namespace {

// These limits bound memory: the rest of a longer line is dropped up to its newline, and lines
// beyond the count are not stored.
constexpr std::size_t kMaxLineBytes = 1 << 16;
constexpr std::size_t kMaxLines = 1'000'000;

}  // namespace

PhoneProcess::PhoneProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper) {
    // A command written after the phone ended must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // A failed setup returns with pid_ still -1, which is how started() reports it.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const std::string program = std::string(LUMOX_BIN_DIR) + "/lumox-phone";
    std::vector<std::string> args(wrapper);
    args.push_back(program);
    args.push_back("--quit-on-eof");
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = wrapper.empty()
                          ? spawnTiedChild(program.c_str(), argv.data(), environ, in[0], out[1], false)
                          : spawnTiedChild(wrapper[0].c_str(), argv.data(), environ, in[0], out[1], true);
    // Saved before the closes below can change errno. Closing the parent's copy of out[1] matters
    // too: while it stayed open, the reader would never see end of file.
    const int error = errno;
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        std::fprintf(stderr, "PhoneProcess: cannot start %s: %s\n", program.c_str(), std::strerror(error));
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // Started last, because the thread reads stdoutFd_ at once.
    reader_ = std::thread([this] { readOutput(); });
}

PhoneProcess::~PhoneProcess() {
    // Closing the pipe gives the phone end of file on its input, its cue to quit under
    // --quit-on-eof.
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (pid_ > 0) {
        reap(false);
        if (!exitStatus_) {
            ::kill(pid_, SIGTERM);
            // Up to 50 x 100 ms = 5 seconds for SIGTERM to work before SIGKILL.
            for (int i = 0; i < 50 && !exitStatus_; ++i) {
                ::usleep(100'000);
                reap(false);
            }
            if (!exitStatus_) {
                ::kill(pid_, SIGKILL);
                reap(true);
            }
        }
    }
    // The reader ends when the output pipe closes, so the join comes after the phone has been
    // stopped, and the descriptor is closed only once nobody reads it.
    if (reader_.joinable()) reader_.join();
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

void PhoneProcess::reap(bool block) {
    // Once a status is stored the pid may be reused, so it is not waited for again.
    if (pid_ <= 0 || exitStatus_) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return;
    std::lock_guard lock(mutex_);
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PhoneProcess::readOutput() {
    // Carries an unfinished line from one read to the next: "list" and then "ening\n" become one
    // line.
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::vector<std::string> complete;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                complete.push_back(std::move(partial));
                // A moved-from string has an unspecified value, so it is cleared before reuse.
                partial.clear();
            } else if (partial.size() < kMaxLineBytes) {
                partial += buf[i];
            }
        }
        if (!complete.empty()) {
            std::lock_guard lock(mutex_);
            for (std::string& line : complete)
                if (lines_.size() < kMaxLines) lines_.push_back(std::move(line));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    // A last line without a newline still counts. The end flag is set under the same lock, so a
    // waiter cannot miss it between its check and its sleep.
    if (!partial.empty() && lines_.size() < kMaxLines) lines_.push_back(std::move(partial));
    outputEnded_ = true;
    changed_.notify_all();
}

// The match function runs with mutex_ held, so it must not call lines() or countLines().
std::optional<std::string> PhoneProcess::waitFor(const std::function<bool(const std::string&)>& match,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    std::size_t scanned = cursor_;
    for (;;) {
        for (; scanned < lines_.size(); ++scanned) {
            if (match(lines_[scanned])) {
                // The cursor moves only on a match: from 2, a hit at index 3 sets it to 4, while a
                // time-out leaves it at 2 for the next wait.
                cursor_ = scanned + 1;
                return lines_[scanned];
            }
        }
        // Tested after the scan, so lines that arrived before the end are still found.
        if (outputEnded_) return std::nullopt;
        // If lines came in just as the time ran out, scanned is behind the size and the loop scans
        // once more.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && scanned == lines_.size())
            return std::nullopt;
    }
}

std::optional<std::string> PhoneProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    // rfind limited to position 0 is a starts-with test that does not search the rest of the line.
    return waitFor([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
}

std::optional<std::string> PhoneProcess::waitForLine(const std::regex& pattern, std::chrono::milliseconds timeout) {
    return waitFor([&](const std::string& line) { return std::regex_match(line, pattern); }, timeout);
}

bool PhoneProcess::waitListening(std::chrono::milliseconds timeout) {
    auto line = waitForLine("listening ", timeout);
    if (!line) return false;
    return std::sscanf(line->c_str(), "listening control=%d info=%d", &controlPort_, &infoPort_) == 2;
}

std::vector<std::string> PhoneProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool PhoneProcess::hasLine(const std::string& prefix) const { return countLines(prefix) > 0; }

std::size_t PhoneProcess::countLines(const std::string& prefix) const {
    // Counts from the first line, whatever the cursor has passed.
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

bool PhoneProcess::sendCommand(const std::string& line) {
    if (stdinFd_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the next write goes on at done. With SIGPIPE
        // ignored, a phone that has gone shows as an error here.
        ssize_t n = ::write(stdinFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

std::optional<int> PhoneProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a zero timeout still notices a phone that has already
        // ended.
        reap(false);
        if (exitStatus_) return exitStatus_;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(20'000);
    }
}

std::vector<std::string> loopbackPhoneArgs(const std::string& id, const std::string& name,
                                           const std::vector<std::string>& extra) {
    // Port 0 avoids clashes between phones running at once; waitListening picks up the actual
    // numbers.
    std::vector<std::string> args{"--bind",    "127.0.0.1", "--control-port", "0",  "--info-port", "0",
                                  "--id",      id,          "--name",         name, "--no-audio",  "--formats",
                                  "640x480@30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace lumox::test
