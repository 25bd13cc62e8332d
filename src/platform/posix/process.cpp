/*
 * Runs a child process with its stdout and stderr joined in one pipe and hands that output to the
 * caller with timed reads. The start call wires the pipe and spawns the child; read then pulls raw
 * bytes, turns bare line feeds into CR LF and keeps what does not fit for the next call. The
 * child's exit is collected once, by waitForExit or stop, and the reaped flag keeps its process id
 * from being used after that. The shared state has no lock, so calls on one object must not
 * overlap.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

// Handed to the spawn call so that the child inherits this process's environment.
extern char** environ;

namespace lumox::platform {
namespace {

// The pause between exit checks; waitForExit can overrun its limit by about this much.
constexpr unsigned kExitPollMs = 10;

}  // namespace

class PipedProcess::Impl {
public:
    int readFd = -1;
    pid_t pid = -1;
    bool reaped = false;
    // Kept across reads so that a CR LF pair split between two chunks is not given a second CR.
    bool lastWasCarriageReturn = false;
    std::string pending;  // translated bytes not yet handed out
};

std::unique_ptr<PipedProcess> PipedProcess::start(const std::vector<std::string>& argv, StartResult& result,
                                                  long& systemError) {
    systemError = 0;
    if (argv.empty()) {
        result = StartResult::kSpawnFailed;
        systemError = EINVAL;
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other children. The copies made by dup2 below do
    // not inherit the flag, so this child keeps its stdout and stderr.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result = StartResult::kPipeFailed;
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the spawn call. The const_cast only satisfies
    // the signature; the strings are not modified.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // Searches PATH when the name has no slash. The error is the return value, not errno.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never see the end of the output after the
    // child exits.
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        result = StartResult::kSpawnFailed;
        systemError = error;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->readFd = fds[0];
    impl->pid = pid;
    result = StartResult::kStarted;
    return std::unique_ptr<PipedProcess>(new PipedProcess(std::move(impl)));
}

PipedProcess::PipedProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Kills a child that is still running; destruction does not wait for it to finish on its own.
PipedProcess::~PipedProcess() {
    if (impl_->readFd >= 0) close(impl_->readFd);
    stop();
}

// Adds translated bytes in pending to raw bytes in the pipe, so 3 pending and 5 in the pipe give
// 8. Read may deliver more, as each bare line feed still in the pipe gains a CR. Returns -1 if the
// pipe cannot be queried.
long PipedProcess::availableOutput() {
    int bytes = 0;
    if (ioctl(impl_->readFd, FIONREAD, &bytes) != 0) return -1;
    return long(impl_->pending.size()) + bytes;
}

PipedProcess::ReadResult PipedProcess::read(char* buffer, std::size_t size, unsigned milliseconds,
                                            std::size_t& got) {
    got = 0;
    if (size == 0) return ReadResult::kData;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Leftover bytes are handed out first, without touching the pipe or waiting.
    while (impl_->pending.empty()) {
        // The wait is bounded: a child (or a process it started) may keep the
        // write end open without ever writing or ending.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{impl_->readFd, POLLIN, 0};
        // Clamped at 0 because a negative timeout would make poll wait forever. With 0, data that
        // is already there is still read.
        const int ready = poll(&readable, 1, int(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::kEnd;
        if (ready == 0) return ReadResult::kTimedOut;
        char raw[1024];
        ssize_t n;
        do {
            n = ::read(impl_->readFd, raw, sizeof raw);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return ReadResult::kEnd;
        for (ssize_t i = 0; i < n; ++i) {
            // "a\n" becomes "a\r\n", while "a\r\n" passes through unchanged.
            if (raw[i] == '\n' && !impl_->lastWasCarriageReturn) impl_->pending.push_back('\r');
            impl_->pending.push_back(raw[i]);
            impl_->lastWasCarriageReturn = raw[i] == '\r';
        }
    }
    got = std::min(size, impl_->pending.size());
    impl_->pending.copy(buffer, got);
    impl_->pending.erase(0, got);
    return ReadResult::kData;
}

// Checks at least once, so 0 milliseconds asks whether the child has exited. The exit status is
// discarded.
bool PipedProcess::waitForExit(unsigned milliseconds) {
    if (impl_->reaped) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const pid_t done = waitpid(impl_->pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as exited.
        if (done == impl_->pid || (done < 0 && errno == ECHILD)) {
            impl_->reaped = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
    }
}

void PipedProcess::stop() {
    // Once reaped, the id may belong to an unrelated process and must not be signalled.
    if (impl_->reaped || impl_->pid <= 0) return;
    if (waitForExit(0)) return;
    // Only the child's own id: a server it started lives in a process of its own.
    kill(impl_->pid, SIGKILL);
    pid_t done;
    do {
        // Blocks until the killed child is collected, so that it does not remain as a zombie.
        done = waitpid(impl_->pid, nullptr, 0);
    } while (done < 0 && errno == EINTR);
    impl_->reaped = true;
}

long PipedProcess::id() const { return long(impl_->pid); }

}  // namespace lumox::platform
