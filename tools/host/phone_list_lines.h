#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

// The engine reports its whole phone list about once a second; a person
// wants to see it when it changes. Remembers the last entry seen at each
// (instance, position) and says whether a new one differs. Thread-safe (the
// list arrives on the engine's control threads).
class PhoneListLines {
public:
    // True when this entry is new or differs from the last one at its place.
    bool changed(std::int32_t index, std::int32_t position, const std::string& idText, const std::string& label,
                 std::int32_t isCurrent);

    // Entries beyond this many places are always printed, never remembered.
    static constexpr std::size_t kMaxRemembered = 256;

private:
    std::mutex mutex_;
    std::map<std::pair<std::int32_t, std::int32_t>, std::tuple<std::string, std::string, std::int32_t>> last_;
};
