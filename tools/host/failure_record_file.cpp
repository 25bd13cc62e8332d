/*
 * Finds and reads the engine's stored failure record. The path comes from the environment on each
 * call, and the file's content is checked for size and type before the text after its first line
 * is handed out.
 */
#include "failure_record_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
// A record is at most 255 characters; anything much longer is not one.
constexpr std::size_t kMaxFileBytes = 4096;
}  // namespace

std::string failureRecordPath() {
    std::string root;
    // A variable that is set but empty counts as unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        root = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        root = std::string(home) + "/.config";
    else
        return {};
    return root + "/Lumox/webcam/erd";
}

bool readFailureRecord(std::string& record, std::string& error) {
    record.clear();
    const std::string path = failureRecordPath();
    if (path.empty()) {
        error = "neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file means no record, which is a success with empty text.
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string content;
    char chunk[512];
    // A short last read fails the stream, but gcount still reports its bytes, so the tail is kept.
    while (content.size() <= kMaxFileBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        content.append(chunk, std::size_t(in.gcount()));
    const std::size_t newline = content.find('\n');
    if (content.size() > kMaxFileBytes || newline == std::string::npos || content.compare(0, newline, "sz") != 0) {
        error = path + " does not hold a string value";
        return false;
    }
    record = content.substr(newline + 1);
    // Cuts the text at its first NUL, if it holds one.
    record = record.substr(0, std::strlen(record.c_str()));
    return true;
}
