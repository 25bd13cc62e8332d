/*
 * Keeps a map from phone id to hash in memory and mirrors it to a text file, one "id hash" pair
 * per line. The constructor loads the file, and each put rewrites it whole through a temporary
 * file and a rename. put and get share one mutex; an empty path turns the file off.
 */
#include "passcode_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
constexpr std::size_t kPhoneHexLength = 32;
// A store with more phones than this is not one this tool wrote.
constexpr std::size_t kMaxPhones = 4096;

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

PasscodeStore::PasscodeStore(std::string path) : path_(std::move(path)) { load(); }

bool PasscodeStore::usable(std::string& why) const {
    if (path_.empty()) return true;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = path_ + " is not a regular file";
            return false;
        }
        if (::access(path_.c_str(), R_OK | W_OK) != 0) {
            why = "cannot read and write " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The directory must be writable even though only one file is kept, because save creates its
    // temporary file there.
    const std::string directory = directoryOf(path_);
    if (::access(directory.c_str(), W_OK) != 0) {
        why = "cannot create files in " + directory + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PasscodeStore::put(const std::string& phoneHex, std::uint64_t hash, std::string& error) {
    std::lock_guard lock(mutex_);
    hashes_[phoneHex] = hash;
    return save(error);
}

// Returns 0 for an unknown id, so a stored 0 looks the same as no entry.
std::uint64_t PasscodeStore::get(const std::string& phoneHex) {
    std::lock_guard lock(mutex_);
    auto it = hashes_.find(phoneHex);
    return it == hashes_.end() ? 0 : it->second;
}

// Runs from the constructor, before another thread can hold the object, so it takes no lock. Pairs
// whose id is not 32 characters long are skipped.
void PasscodeStore::load() {
    if (path_.empty()) return;
    std::ifstream in(path_);
    std::string id, hash;
    while (hashes_.size() < kMaxPhones && in >> id >> hash) {
        if (id.size() != kPhoneHexLength) continue;
        hashes_[id] = std::strtoull(hash.c_str(), nullptr, 16);
    }
}

// The caller must hold mutex_, since this walks hashes_.
bool PasscodeStore::save(std::string& error) {
    if (path_.empty()) return true;
    const std::string temp = path_ + ".tmp";
    // The 0600 mode applies only when open creates the file; fchmod covers a leftover one with
    // wider permissions.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    std::ostringstream text;
    for (const auto& [id, hash] : hashes_) {
        char line[32];
        std::snprintf(line, sizeof line, "%016" PRIx64, hash);
        text << id << ' ' << line << '\n';
    }
    const std::string content = text.str();
    bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    if (!ok) error = "cannot write " + temp + ": " + std::strerror(errno);
    // close can report a delayed write error. An earlier error keeps its own message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + temp + ": " + std::strerror(errno);
    }
    // rename swaps the file in one step, so a reader sees the old content or the new, not a
    // half-written file.
    if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
        ok = false;
        error = "cannot replace " + path_ + ": " + std::strerror(errno);
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
