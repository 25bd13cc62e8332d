#pragma once

#include <string>

namespace lumox::test {

// Why avahi-daemon cannot run in this process's user namespace, or empty.
// In a user namespace that maps a single user (unshare -r, which is how the
// entry script runs the suite without root) the daemon cannot hand its
// runtime directory to its own system user, and refuses to start.
std::string avahiDaemonProblem();

}  // namespace lumox::test
