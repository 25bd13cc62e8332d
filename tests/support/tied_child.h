#pragma once

#include <sys/types.h>

namespace lumox::test {

// Starts a program whose standard input, output and error are the given
// descriptors (-1: inherited) and which the kernel ends with SIGKILL when the
// thread that started it ends, so a test killed by its time-out leaves no
// process behind. Start it from the test's main thread. searchPath: look the
// program up in PATH. Returns the child's process id, or -1 with errno set.
pid_t spawnTiedChild(const char* program, char* const argv[], char* const envp[], int stdinFd, int stdoutFd,
                     bool searchPath, int stderrFd = -1);

}  // namespace lumox::test
