#include "tied_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lumox::test {

namespace {
// The exit status of a child that could not run its program.
constexpr int kExecFailed = 127;
}  // namespace

pid_t spawnTiedChild(const char* program, char* const argv[], char* const envp[], int stdinFd, int stdoutFd,
                     bool searchPath, int stderrFd) {
    const pid_t parent = ::getpid();
    // Reports the exec's errno to the parent; closed by a successful exec.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(status[0]);
        ::close(status[1]);
        errno = error;
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(kExecFailed);
        if (stdinFd >= 0 && ::dup2(stdinFd, STDIN_FILENO) < 0) ::_exit(kExecFailed);
        if (stdoutFd >= 0 && ::dup2(stdoutFd, STDOUT_FILENO) < 0) ::_exit(kExecFailed);
        if (stderrFd >= 0 && ::dup2(stderrFd, STDERR_FILENO) < 0) ::_exit(kExecFailed);
        if (searchPath)
            ::execvpe(program, argv, envp);
        else
            ::execve(program, argv, envp);
        const int error = errno;
        (void)!::write(status[1], &error, sizeof error);
        ::_exit(kExecFailed);
    }
    ::close(status[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(status[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == ssize_t(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        errno = error;
        return -1;
    }
    return pid;
}

}  // namespace lumox::test
