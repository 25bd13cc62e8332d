#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace lumox::test {

// Runs bin/lumox-phone with the given arguments (posix_spawn), collects the
// event lines it prints on standard output on a thread, and stops it (SIGTERM,
// then SIGKILL) and reaps it on destruction. Its standard input is a pipe:
// sendCommand writes a command line, and the phone is always started with
// --quit-on-eof so it ends when the test process goes away. Standard error is
// inherited, so the phone's complaints show in the test output.
class PhoneProcess {
public:
    // `wrapper`, when given, is a command line the phone runs under, found on
    // PATH (for example {"nsenter", "--net=/run/netns/x", "--"}); it must exec
    // the phone, so that the fixture's signals reach it.
    explicit PhoneProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {});
    ~PhoneProcess();
    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for the next line, after the one the previous wait returned, that
    // starts with `prefix` (or matches `pattern` as a whole); nullopt on time-out
    // or when the phone's output ended. A found line moves the cursor past it.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    std::optional<std::string> waitForLine(const std::regex& pattern, std::chrono::milliseconds timeout);

    // Waits for "listening control=P info=Q" and records the two ports.
    bool waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int controlPort() const { return controlPort_; }
    int infoPort() const { return infoPort_; }

    // Every line so far, and whether any of them starts with `prefix`.
    std::vector<std::string> lines() const;
    bool hasLine(const std::string& prefix) const;
    std::size_t countLines(const std::string& prefix) const;

    // Writes one command line (a newline is added) to the phone's input.
    bool sendCommand(const std::string& line);

    // Waits for the phone to exit by itself; its exit status (the signal number
    // + 128 when a signal ended it), or nullopt when it still runs after
    // `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout);
    void readOutput();
    void reap(bool block);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::thread reader_;
    int controlPort_ = 0;
    int infoPort_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
    bool outputEnded_ = false;
    std::optional<int> exitStatus_;
};

// The arguments of a phone on loopback with ports of its own choosing, this id
// (32 hex digits) and name, no sound and one format, 640x480 at 30, then `extra`.
std::vector<std::string> loopbackPhoneArgs(const std::string& id, const std::string& name,
                                           const std::vector<std::string>& extra = {});

}  // namespace lumox::test
