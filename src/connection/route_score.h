#pragma once

#include <cstdint>
#include <limits>

namespace lumox {

// Route scores move one step at a time and stop at the limits of their type,
// so a phone that fails for ever never wraps round to the best score.
inline std::int32_t scoreRaised(std::int32_t score) {
    return score == std::numeric_limits<std::int32_t>::max() ? score : score + 1;
}

inline std::int32_t scoreLowered(std::int32_t score) {
    return score == std::numeric_limits<std::int32_t>::min() ? score : score - 1;
}

// After streaming: one step up, and never below 0.
inline std::int32_t scoreAfterSuccess(std::int32_t score) {
    const std::int32_t raised = scoreRaised(score);
    return raised > 0 ? raised : 0;
}

}  // namespace lumox
