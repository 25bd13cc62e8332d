// After EInitialize, a large block still gets a mapping of its own (and goes
// back to the system when freed) even after a larger one was freed: glibc
// would otherwise raise its mapping threshold to the freed block's size, and
// the frame-sized blocks of later streams would stay in the heaps of the
// decoder threads that freed them (a host grew by half over a soak).
#include <dlfcn.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "temp_config.h"

namespace {

constexpr std::size_t kFreedBlock = 8 << 20;  // a decoder's packet ring is 7 MB
constexpr std::size_t kLaterBlock = 2 << 20;  // a 1080p picture is 3 MB, 720p 1.4 MB

TEST(FreedBlocksReturned, ALargeBlockIsMappedAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator replaces glibc's";
#else
    lumox::test::TempConfigHome home;
    void* library = dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto initialize = reinterpret_cast<decltype(&EInitialize)>(dlsym(library, "EInitialize"));
    ASSERT_NE(initialize, nullptr);
    initialize(0, nullptr);  // no instance: only the process-wide set-up

    void* freed = std::malloc(kFreedBlock);
    ASSERT_NE(freed, nullptr);
    std::memset(freed, 1, kFreedBlock);
    std::free(freed);

    const std::size_t mappedBefore = mallinfo2().hblks;
    void* later = std::malloc(kLaterBlock);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mappedBefore + 1) << "the block came from the heap";
    std::free(later);
#endif
}

}  // namespace
