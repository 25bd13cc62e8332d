// The settings store on Linux: one directory per key under
// $XDG_CONFIG_HOME (default ~/.config), the key path without its leading
// "Software\" segment, and one file per value. A value file holds its type on
// the first line ("sz" or "dword") and the data after it. Files are replaced
// atomically (write to a temporary file, then rename) and readable only by
// their owner.
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace lumox::platform {
namespace {

std::string configRoot() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
    return {};
}

std::string keyDirectory(const char* path) {
    std::string root = configRoot();
    if (root.empty()) return {};
    std::string key(path);
    const std::string prefix = "Software\\";
    if (key.compare(0, prefix.size(), prefix) == 0) key.erase(0, prefix.size());
    std::string dir = root;
    std::string segment;
    for (char c : key + "\\") {
        if (c == '\\') {
            if (segment.empty() || segment == "." || segment == "..") return {};
            dir += "/" + segment;
            segment.clear();
        } else {
            segment += c;
        }
    }
    return dir;
}

bool makeDirectories(const std::string& dir) {
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = dir.find('/', slash + 1);
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool validValueName(const char* name) {
    return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool readFile(const std::string& file, std::string& content) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        content.append(chunk, std::size_t(n));
        if (content.size() > 1 << 20) break;  // a value is short; refuse a runaway file
    }
    ::close(fd);
    return n >= 0;
}

bool replaceFile(const std::string& file, const std::string& content) {
    // A temporary file of its own for every write (created owner-only), so
    // writers on several threads or processes never share one.
    std::string temp = file + ".tmp.XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

class FileSettingsKey final : public SettingsKey {
public:
    explicit FileSettingsKey(std::string dir) : dir_(std::move(dir)) {}

    ReadResult readString(const char* name, char* buffer, std::size_t bufferSize) override {
        if (!validValueName(name)) return ReadResult::kError;
        std::string content;
        if (!readFile(dir_ + "/" + name, content))
            return errno == ENOENT ? ReadResult::kNotFound : ReadResult::kError;
        const auto newline = content.find('\n');
        if (newline == std::string::npos) return ReadResult::kError;
        if (content.compare(0, newline, "sz") != 0) return ReadResult::kWrongType;
        std::string text = content.substr(newline + 1);
        text = text.substr(0, std::strlen(text.c_str()));  // a string ends at its first NUL
        if (text.size() + 1 > bufferSize) return ReadResult::kMoreData;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return ReadResult::kOk;
    }

    bool writeString(const char* name, const char* value) override {
        if (!validValueName(name)) return false;
        return replaceFile(dir_ + "/" + name, std::string("sz\n") + value);
    }

    bool writeDword(const char* name, std::uint32_t value) override {
        if (!validValueName(name)) return false;
        return replaceFile(dir_ + "/" + name, "dword\n" + std::to_string(value));
    }

    bool deleteValue(const char* name) override {
        if (!validValueName(name)) return false;
        return ::unlink((dir_ + "/" + name).c_str()) == 0;
    }

private:
    std::string dir_;
};

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::create(const char* path) {
    std::string dir = keyDirectory(path);
    if (dir.empty() || !makeDirectories(dir)) return nullptr;
    return std::make_unique<FileSettingsKey>(dir);
}

std::unique_ptr<SettingsKey> SettingsKey::open(const char* path) {
    std::string dir = keyDirectory(path);
    struct stat st {};
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return nullptr;
    return std::make_unique<FileSettingsKey>(dir);
}

bool deleteSettingsKey(const char* path) {
    std::string dir = keyDirectory(path);
    if (dir.empty()) return false;
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return !error;
}

}  // namespace lumox::platform
