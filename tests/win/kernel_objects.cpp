// Named kernel objects shared between two processes: the test starts itself
// again as a child (CreateProcessW) that opens the same names, as the driver
// would from its side.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel.h"

namespace lumox {
namespace {

// Pairs each cross-process test with a child: the parent creates objects under a fresh base name
// and starts this executable with `--child MODE BASE`, which main routes to runChild instead of
// the test runner. The two sides meet only through name suffixes such as -s, -held and -release,
// so a suffix changed in a test must change in runChild too. Events order the steps, and the
// child's exit code tells the parent where it stopped. The last test stays in one process and uses
// one name twice.
constexpr std::size_t kSectionSize = 1 << 20;

// The process id keeps concurrent runs apart and the counter keeps calls within one run apart. The
// result must stay free of spaces, because startChild passes it unquoted.
std::string uniqueName(const char* what) {
    static int counter = 0;
    return "Local\\lumox-test-" + std::to_string(GetCurrentProcessId()) + "-" + what + "-" +
           std::to_string(++counter);
}

// Starts this executable as a child: `--child MODE BASE`. Returns the process
// handle (null on failure).
HANDLE startChild(const char* mode, const std::string& base) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Only the path is quoted, as it may contain spaces. A space in mode or base would break the
    // count of four arguments that main checks.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --child ";
    for (const char* p = mode; *p; ++p) command += wchar_t(*p);
    command += L' ';
    // Widening char by char is right for ASCII only, which the modes and names here are.
    for (char c : base) command += wchar_t(c);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it needs the string's own mutable buffer.
    // FALSE means no handle is inherited: the child reaches the objects by name alone.
    if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// Takes over the handle and closes it, so the caller must not use it again. 999 is no code of
// runChild, so a child still running after 30 s counts as a failure.
DWORD waitExit(HANDLE process) {
    DWORD code = 999;
    if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

TEST(KernelObjects, SectionWrittenByAnotherProcessIsSeen) {
    const std::string base = uniqueName("section");
    auto section = platform::SharedSection::create(base + "-s", kSectionSize);
    auto done = platform::NamedEvent::create(base + "-e", false);
    ASSERT_TRUE(section && done);
    ASSERT_EQ(section->size(), kSectionSize);
    // Written before the child starts, so the byte is in place when the child copies it to
    // data()[1].
    section->data()[0] = 0x11;

    HANDLE child = startChild("section", base);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(done->wait(20000), platform::WaitResult::kSignalled);
    EXPECT_EQ(waitExit(child), 0u);
    // The child saw our byte and wrote both ends of the section.
    EXPECT_EQ(section->data()[1], 0x11);
    EXPECT_EQ(section->data()[kSectionSize - 1], 0x5A);
}

TEST(KernelObjects, MutexHeldByAnotherProcessTimesOutThenIsObtained) {
    const std::string base = uniqueName("mutex");
    auto mutex = platform::NamedMutex::create(base + "-m");
    auto held = platform::NamedEvent::create(base + "-held", false);
    auto release = platform::NamedEvent::create(base + "-release", false);
    ASSERT_TRUE(mutex && held && release);

    HANDLE child = startChild("hold", base);
    ASSERT_NE(child, nullptr);
    // The child sets this event once it owns the mutex; without the wait, the short lock below
    // could get there first and succeed.
    ASSERT_EQ(held->wait(20000), platform::WaitResult::kSignalled);
    EXPECT_EQ(mutex->lock(100), platform::WaitResult::kTimeout);
    release->set();
    EXPECT_EQ(mutex->lock(20000), platform::WaitResult::kSignalled);
    // Recursive for its owner, as Windows mutexes are.
    EXPECT_EQ(mutex->lock(0), platform::WaitResult::kSignalled);
    // One unlock for each of the two successful locks; the mutex stays owned until both are done.
    mutex->unlock();
    mutex->unlock();
    EXPECT_EQ(waitExit(child), 0u);
}

TEST(KernelObjects, MutexOfAProcessThatDiedIsTakenOver) {
    const std::string base = uniqueName("abandon");
    auto mutex = platform::NamedMutex::create(base + "-m");
    ASSERT_TRUE(mutex);
    HANDLE child = startChild("abandon", base);
    ASSERT_NE(child, nullptr);
    // The mutex counts as abandoned only once its owner has ended, so the exit comes first. The
    // parent's own object keeps the mutex in existence meanwhile.
    EXPECT_EQ(waitExit(child), 0u);
    EXPECT_EQ(mutex->lock(5000), platform::WaitResult::kSignalled);
    mutex->unlock();
}

TEST(KernelObjects, ManualResetEventSharedByName) {
    const std::string name = uniqueName("event");
    auto first = platform::NamedEvent::create(name, true);
    // The name exists already, so this reaches the same event. Its different flag changes nothing:
    // two waits in a row through it still succeed below.
    auto second = platform::NamedEvent::create(name, false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->wait(0), platform::WaitResult::kTimeout);  // not signalled when new
    first->set();
    // Manual reset: stays set for every waiter until reset.
    EXPECT_EQ(second->wait(0), platform::WaitResult::kSignalled);
    EXPECT_EQ(second->wait(0), platform::WaitResult::kSignalled);
    second->reset();
    EXPECT_EQ(first->wait(20), platform::WaitResult::kTimeout);
}

// The child's side; returns its exit code.
int runChild(const std::string& mode, const std::string& base) {
    if (mode == "section") {
        auto section = platform::SharedSection::open(base + "-s", kSectionSize);
        auto done = platform::NamedEvent::create(base + "-e", false);
        if (!section || !done) return 2;
        section->data()[1] = section->data()[0];
        section->data()[kSectionSize - 1] = 0x5A;
        // Set after both writes, so the parent reads finished data once its wait returns.
        done->set();
        return 0;
    }
    if (mode == "hold" || mode == "abandon") {
        auto mutex = platform::NamedMutex::create(base + "-m");
        if (!mutex || mutex->lock(5000) != platform::WaitResult::kSignalled) return 2;
        if (mode == "abandon") return 0;  // exits owning the mutex
        auto held = platform::NamedEvent::create(base + "-held", false);
        auto release = platform::NamedEvent::create(base + "-release", false);
        if (!held || !release) return 3;
        held->set();
        if (release->wait(20000) != platform::WaitResult::kSignalled) return 4;
        mutex->unlock();
        return 0;
    }
    return 1;
}

}  // namespace
}  // namespace lumox

int main(int argc, char** argv) {
    // Tested before GoogleTest sees the arguments, so a child never runs the tests and starts
    // children of its own.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return lumox::runChild(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
