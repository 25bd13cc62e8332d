/*
 * Adds up the user ids mapped in /proc/self/uid_map and gives a reason only when there are
 * mappings and they total at most one id.
 */
#include "user_namespace.h"

#include <fstream>

namespace lumox::test {

std::string avahiDaemonProblem() {
    std::ifstream map("/proc/self/uid_map");
    long long inside = 0, outside = 0, count = 0;
    int ranges = 0;
    long long mapped = 0;
    while (map >> inside >> outside >> count) {
        ++ranges;
        mapped += count;
    }
    // An unreadable map yields no ranges and counts as no problem.
    if (ranges == 0 || mapped > 1) return {};
    return "avahi-daemon cannot run in a user namespace of one user (run as root for the DNS-SD tests)";
}

}  // namespace lumox::test
