#pragma once

#include <string>

namespace lumox::test {

// Moves the calling process into a network namespace of its own with only the
// loopback interface up, so fixed ports (4600, 4699, ...) cannot collide with
// other tests and nothing reaches the machine's interfaces. Must run before
// the process starts any thread (only the calling thread would move). False
// with the reason when the process may not create namespaces.
bool enterPrivateNetworkNamespace(std::string& why);

// Registers a test environment that enters a private network namespace before
// the first test runs. Call it from a static initializer of the test file:
//   [[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();
bool usePrivateNetwork();
// Why the namespace could not be entered; empty when it was.
const std::string& privateNetworkProblem();

}  // namespace lumox::test

// Skips the current test when the private network namespace is missing.
#define LUMOX_REQUIRE_PRIVATE_NETWORK()                             \
    do {                                                            \
        if (!::lumox::test::privateNetworkProblem().empty())        \
            GTEST_SKIP() << ::lumox::test::privateNetworkProblem(); \
    } while (0)
