#pragma once

// Which DNS-SD client library the platform layer loads, for tests that put a
// stand-in (or a missing name) in place of the system's.

namespace lumox::platform::bonjour {

// Forgets the loaded library and loads `name` instead on next use (null: the
// platform's own name again). Only while no reference is alive.
void useLibraryForTesting(const char* name);

}  // namespace lumox::platform::bonjour
