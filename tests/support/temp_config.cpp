#include "temp_config.h"

#include <cstdlib>
#include <filesystem>

namespace lumox::test {

TempConfigHome::TempConfigHome() {
    char pattern[] = "/tmp/lumox-config-XXXXXX";
    path_ = mkdtemp(pattern);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
    if (hadPrevious_)
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumox::test
