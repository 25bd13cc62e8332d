#include "default_engine.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace {

// The program's own path, empty when /proc does not give it.
std::string ownPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, std::size_t(length));
}

}  // namespace

std::string defaultEnginePath() {
    const std::string self = ownPath();
    const std::size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        // LUMOX_INSTALLED_ENGINE: the library's path relative to the directory
        // the tools are installed in.
        const std::string installed = self.substr(0, slash + 1) + LUMOX_INSTALLED_ENGINE;
        if (access(installed.c_str(), R_OK) == 0) return installed;
    }
    return LUMOX_DEFAULT_ENGINE;
}
