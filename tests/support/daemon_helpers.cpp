/*
 * Small helpers for tests that run daemons: writing a file and ending a child process.
 */
#include "daemon_helpers.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace lumox::test {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

void endChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        // Reaped here, the child leaves no zombie.
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait can follow.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

}  // namespace lumox::test
