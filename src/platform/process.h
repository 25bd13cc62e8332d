#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lumox::platform {

// A child process whose standard output and standard error share one pipe
// that the parent reads. The program is found on the search path; arguments
// are passed as a vector and never through a shell, so no argument can change
// what is run.
class PipedProcess {
public:
    enum class StartResult { kStarted, kPipeFailed, kSpawnFailed };

    // `argv[0]` is the program name. On kSpawnFailed, `systemError` holds the
    // platform's error number.
    static std::unique_ptr<PipedProcess> start(const std::vector<std::string>& argv, StartResult& result,
                                               long& systemError);

    // Closes the parent's handles; it neither waits for nor kills the child.
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The number of output bytes that can be read now without waiting (0 when
    // none), or -1 when the pipe cannot be checked.
    long availableOutput();
    // Reads up to `size` bytes, waiting for them; 0 at the end of the output or
    // on failure. Line ends are handed over as "\r\n", as the Windows program
    // writes them, whatever the platform.
    std::size_t read(char* buffer, std::size_t size);
    // Waits up to `milliseconds` for the child to end; true if it ended.
    bool waitForExit(unsigned milliseconds);

    class Impl;

private:
    explicit PipedProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform
