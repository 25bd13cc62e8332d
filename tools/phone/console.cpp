/*
 * Writes a line and its newline under one process-wide lock, so output from several threads cannot
 * interleave.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace lumox::phone {

void printLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace lumox::phone
