#pragma once

#include <cstdint>

#include "diagnostics/failure_record.h"

namespace lumox {

// Records that an export met an exception; never throws itself (the record
// needs memory too, and may be what ran out).
inline void recordExportFailure() noexcept {
    try {
        RecordFailure(failure::kExportThrew);
    } catch (...) {}
}

// Runs the body of an export so that nothing thrown leaves the library: an
// exception is recorded and the export returns `fallback`.
template <typename Result, typename Body>
Result guardExport(Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        recordExportFailure();
        return fallback;
    }
}

// The same for an export without a result.
template <typename Body>
void guardExport(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        recordExportFailure();
    }
}

}  // namespace lumox
