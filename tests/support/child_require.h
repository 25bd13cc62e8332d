#pragma once

#include <cstdio>
#include <cstdlib>

// For a test body that runs in a child process of its own (EXPECT_EXIT): a
// condition that does not hold ends the child with exit code 1 and says which.
#define LUMOX_CHILD_REQUIRE(condition)                                                   \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            std::_Exit(1);                                                               \
        }                                                                                \
    } while (0)
