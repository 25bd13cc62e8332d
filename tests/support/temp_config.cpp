/*
 * Creates uniquely named directories and lends one to the process as XDG_CONFIG_HOME, which the
 * destructor puts back before it deletes the tree.
 */
#include "temp_config.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace lumox::test {

std::string makeTemporaryDirectory(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null
    // character.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return {};
    return buffer.data();
}

TempConfigHome::TempConfigHome() : path_(makeTemporaryDirectory("lumox-config")) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        // Copied, because the setenv below may invalidate the pointer from getenv.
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
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumox::test
