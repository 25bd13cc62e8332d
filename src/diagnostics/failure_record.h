#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/failure_points.h"

namespace lumox {

// The settings key and value that keep the first failure since the last report.
inline constexpr const char* kSettingsKeyPath = "Software\\Lumox\\webcam";
inline constexpr const char* kFailureValueName = "erd";

// Records "we:<tag>:<number>" unless a record is already stored. Never fails
// towards its caller and allocates nothing of its own, so it can record that
// memory ran out; errors of the store (and a store that cannot get memory)
// are silent.
void RecordFailure(const char* tag, std::int32_t number) noexcept;
void RecordFailure(const std::string& tag, std::int32_t number) noexcept;

// A tag made of texts and numbers in place, without allocating, for the
// failure paths that run when memory may be gone: FailureTag("so.") << 12
// << "." << 3. What does not fit in 95 characters is cut.
class FailureTag {
public:
    explicit FailureTag(const char* start) noexcept { *this << start; }
    FailureTag& operator<<(const char* text) noexcept;
    FailureTag& operator<<(std::uint64_t number) noexcept;
    const char* c_str() const noexcept { return text_; }

private:
    static constexpr std::size_t kCapacity = 96;
    char text_[kCapacity] = {};
    std::size_t used_ = 0;
};

inline void RecordFailure(const FailureTag& tag, std::int32_t number) noexcept {
    RecordFailure(tag.c_str(), number);
}

// Records one of the catalogue's points (failure_points.h).
inline void RecordFailure(const FailurePoint& point) noexcept { RecordFailure(point.tag, point.number); }

// A record taken out of the store: its text, or none when the stored value is
// not a string (it is reported with an empty text).
struct StoredFailure {
    std::optional<std::string> text;
};

// Removes the stored record and returns it; nothing when none was stored.
// The text is cut to 255 characters.
std::optional<StoredFailure> TakeStoredFailure();

}  // namespace lumox
