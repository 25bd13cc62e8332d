#pragma once

#include <sys/types.h>

#include <string>

namespace lumox::test {

// Writes `text` to `path` (replacing it); false when it could not be written.
bool writeFile(const std::string& path, const std::string& text);

// Ends a child daemon: SIGTERM, up to 2 s for it to go, then SIGKILL; reaps
// it. Nothing for a pid of 0 or less.
void endChild(pid_t pid);

}  // namespace lumox::test
