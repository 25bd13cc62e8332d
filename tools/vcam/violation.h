#pragma once

// A breach of the driver contract by the engine, reported as one line of a
// fixed form that every test running lumox-vcam fails on:
//   violation index=N what=TAG DETAILS

#include <string>

#include "console.h"

namespace lumox::vcam {

inline void reportViolation(int index, const char* what, const std::string& details) {
    say("violation index=%d what=%s %s", index, what, details.c_str());
}

}  // namespace lumox::vcam
