#pragma once

#include <sys/types.h>

#include <string>

namespace lumox::test {

// A private PipeWire daemon and session manager for the lifetime of the
// object: their own runtime, home and configuration directories, and
// PIPEWIRE_RUNTIME_DIR pointing at the runtime directory so clients started
// from this process find it. problem() says why it could not start (empty
// when it runs); the destructor ends both and removes the directories.
// Without `sessionBus` (a D-Bus address) they get no session bus and the
// session manager's bus-dependent parts (device reservation, the portal's
// camera permissions) are switched off; with one, they use that bus and the
// session manager grants portal clients the cameras the permission store
// allows.
class PipeWireDaemon {
public:
    explicit PipeWireDaemon(const std::string& sessionBus = {});
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    const std::string& problem() const { return problem_; }
    const std::string& runtimeDir() const { return runtime_; }
    // Starts PipeWire's PulseAudio server (pipewire-pulse) on the daemon, for
    // clients that record through PulseAudio; false when its socket did not
    // appear.
    bool startPulseServer();

    // The programs the daemon and its tests need, looked up in PATH; empty
    // when all are there, else the first one missing.
    static std::string missingProgram();
    // Whether `program` is an executable in a directory of PATH.
    static bool inPath(const std::string& program);

private:
    pid_t start(const char* program, const std::string& log);

    std::string root_;
    std::string runtime_;
    std::string problem_;
    std::string sessionBus_;
    pid_t daemon_ = -1;
    pid_t manager_ = -1;
    pid_t pulse_ = -1;
};

}  // namespace lumox::test
