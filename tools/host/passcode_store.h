#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The passcode hashes the host keeps, one per phone id, in a file readable
// only by its owner. Hashes are never printed.
class PasscodeStore {
public:
    explicit PasscodeStore(std::string path);

    void put(const std::string& phoneHex, std::uint64_t hash);
    std::uint64_t get(const std::string& phoneHex);

private:
    void load();
    void save();

    std::string path_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> hashes_;
};
