#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace lumox::test {

// A private device directory for the lifetime of the object: LUMOX_DEVICE_DIR
// points at it (so the engine's device and kernel layers use it and objects
// of their own scope), and at destruction the directory and every kernel
// object of that scope are removed. On Windows (devices are found through
// SetupAPI and the relay driver) it is only a scratch directory for the
// driver's PNG and WAV files.
class PrivateDeviceDir {
public:
    PrivateDeviceDir();
    ~PrivateDeviceDir();
    PrivateDeviceDir(const PrivateDeviceDir&) = delete;
    PrivateDeviceDir& operator=(const PrivateDeviceDir&) = delete;

    const std::string& root() const { return root_; }        // a temporary directory
    const std::string& devices() const { return devices_; }  // root/devices

private:
    std::string root_;
    std::string devices_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// bin/lumox-vcam started with the given arguments in a private device
// directory; its stdout lines are collected, its stdin takes commands. The
// constructor waits for its "ready" line; the destructor stops it (SIGTERM,
// then SIGKILL; on Windows "quit", then TerminateProcess) and cleans up. On
// Windows it is lumox-vcam.exe beside the test, serving the relay driver's
// pipe (the test runs in a Wine prefix with the relay driver installed: one
// driver at a time). Every "violation" line the driver printed (a
// breach of the driver contract by the engine) fails the running test when
// the driver stops, unless the test said it expects that kind.
class VcamProcess {
public:
    explicit VcamProcess(const std::vector<std::string>& arguments = {});
    ~VcamProcess();
    VcamProcess(const VcamProcess&) = delete;
    VcamProcess& operator=(const VcamProcess&) = delete;

    bool ready() const { return ready_; }
    // The driver's process id (tests pause it with SIGSTOP to hold the engine
    // inside a device call; Linux only).
    pid_t pid() const { return pid_; }
    const PrivateDeviceDir& directory() const { return dir_; }
    std::string path(const std::string& name) const { return dir_.root() + "/" + name; }

    // Stops the driver as its end would (SIGTERM) and starts it again with the
    // same arguments in the same device directory; true when it is ready.
    // Its lines so far are kept; the cursor moves past them.
    bool restart();
    // The same with other arguments (a driver that comes back in another mode).
    bool restart(const std::vector<std::string>& arguments);
    // Stops the driver (SIGTERM, then SIGKILL) and waits for it; the device
    // directory stays until the object ends.
    void stop();

    // Writes one command line to its stdin.
    void command(const std::string& line);
    // The first line after the cursor that contains `needle`; the cursor
    // moves past it. Empty when none comes within the time.
    std::string waitFor(const std::string& needle, int timeoutMs = 5000);
    // Moves the cursor to the end of what has arrived so far.
    void skipSeen();
    // Every line so far.
    std::vector<std::string> lines();
    // How many lines so far contain `needle`.
    std::size_t count(const std::string& needle);
    // Violations of this kind ("what=" of the line) are the test's purpose.
    void expectViolation(const std::string& what);

private:
    void spawn();
    void readLoop();
    // Fails the test for each unexpected violation line since `from`.
    void checkViolations(std::size_t from);
    // Moves the whole lines at the start of `pending` (the driver's output
    // as read) into lines_.
    void collect(std::string& pending);
    // The driver's output has ended.
    void markEnded();

    std::vector<std::string> arguments_;
    PrivateDeviceDir dir_;
    pid_t pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;  // HANDLEs of the child and its pipes
    void* stdin_ = nullptr;
    void* stdout_ = nullptr;
#else
    int stdin_ = -1;
    int stdout_ = -1;
#endif
    bool ready_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
    std::size_t checkedUpTo_ = 0;  // lines already checked for violations
    std::vector<std::string> expectedViolations_;
    bool ended_ = false;
};

// Value of `key=` in a line of lumox-vcam ("frame index=0 bytes=..."); empty
// when absent.
std::string field(const std::string& line, const std::string& key);
long long numberField(const std::string& line, const std::string& key);

// Reads a PNG file as 8-bit RGB rows; false when it cannot be read. (On
// Windows only what lumox-vcam.exe writes: stored deflate blocks, filter 0.)
bool readPng(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgb);

}  // namespace lumox::test
