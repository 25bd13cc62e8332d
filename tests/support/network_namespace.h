#pragma once

#include <string>

namespace lumox::test {

// Moves the calling process into a network namespace of its own with only the
// loopback interface up, so fixed ports (4600, 4699, ...) cannot collide with
// other tests and nothing reaches the machine's interfaces. Must run before
// the process starts any thread (only the calling thread would move). False
// with the reason when the process may not create namespaces.
bool enterPrivateNetworkNamespace(std::string& why);

}  // namespace lumox::test
