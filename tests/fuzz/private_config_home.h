#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Points XDG_CONFIG_HOME, where failure records go, at a directory of the
// fuzzer's own in $TMPDIR (default /tmp), removed when the fuzzer exits.
inline void usePrivateConfigHome() {
    static std::string directory;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumox-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    directory = pattern;
    setenv("XDG_CONFIG_HOME", directory.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
}
