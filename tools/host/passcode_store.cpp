#include "passcode_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

PasscodeStore::PasscodeStore(std::string path) : path_(std::move(path)) { load(); }

void PasscodeStore::put(const std::string& phoneHex, std::uint64_t hash) {
    std::lock_guard lock(mutex_);
    hashes_[phoneHex] = hash;
    save();
}

std::uint64_t PasscodeStore::get(const std::string& phoneHex) {
    std::lock_guard lock(mutex_);
    auto it = hashes_.find(phoneHex);
    return it == hashes_.end() ? 0 : it->second;
}

void PasscodeStore::load() {
    if (path_.empty()) return;
    std::ifstream in(path_);
    std::string id, hash;
    while (in >> id >> hash) {
        if (id.size() != 32) continue;
        hashes_[id] = std::strtoull(hash.c_str(), nullptr, 16);
    }
}

void PasscodeStore::save() {
    if (path_.empty()) return;
    std::string temp = path_ + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    std::ostringstream text;
    for (const auto& [id, hash] : hashes_) {
        char line[64];
        std::snprintf(line, sizeof line, "%016" PRIx64, hash);
        text << id << ' ' << line << '\n';
    }
    const std::string content = text.str();
    bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    if (ok) ::rename(temp.c_str(), path_.c_str());
    else ::unlink(temp.c_str());
}
