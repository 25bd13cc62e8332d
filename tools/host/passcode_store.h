#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The passcode hashes the host keeps, one per phone id, in a file readable
// only by its owner. Hashes are never printed. Without a file they are kept
// in memory only.
class PasscodeStore {
public:
    explicit PasscodeStore(std::string path);

    // Whether the file can be used: readable when it exists, in a directory
    // that exists and can be written. False with the reason.
    bool usable(std::string& why) const;

    // Keeps the hash and saves the file; false with the reason when the file
    // could not be written (the hash is then kept in memory only).
    bool put(const std::string& phoneHex, std::uint64_t hash, std::string& error);
    std::uint64_t get(const std::string& phoneHex);
    const std::string& path() const { return path_; }

private:
    void load();
    bool save(std::string& error);

    std::string path_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> hashes_;
};
