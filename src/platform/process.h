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

    // Ends the child if it still runs, reaps it and closes the parent's handles.
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The number of output bytes that can be read now without waiting (0 when
    // none), or -1 when the pipe cannot be checked.
    long availableOutput();
    enum class ReadResult { kData, kEnd, kTimedOut };
    // Reads up to `size` bytes, waiting at most `milliseconds` for the first;
    // `got` is the count handed over (0 unless kData). kEnd when the output is
    // over (every holder of the pipe's write end has closed it) or on failure.
    // Line ends are handed over as "\r\n", as the Windows program writes them,
    // whatever the platform.
    ReadResult read(char* buffer, std::size_t size, unsigned milliseconds, std::size_t& got);
    // Waits up to `milliseconds` for the child to end; true if it ended.
    bool waitForExit(unsigned milliseconds);
    // Ends the child if it still runs and reaps it; later calls do nothing.
    // Only the child itself is ended: what it started (a server) keeps running.
    void stop();
    // The child's process id.
    long id() const;

    class Impl;

private:
    explicit PipedProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumox::platform
