// Named kernel objects shared between two processes (a forked child plays the
// other side).
#include "platform/kernel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "output/device_contract.h"
#include "vcam_process.h"

namespace lumox {
namespace {

using platform::WaitResult;

// Runs `body` in a child process; its return value is the exit status.
template <typename Body>
pid_t runChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KernelObjects : public ::testing::Test {
protected:
    test::PrivateDeviceDir dir;
};

TEST_F(KernelObjects, MutexAndEventAreSharedByName) {
    auto mutex = platform::NamedMutex::create(vdev::kMutexNames[0]);
    auto event = platform::NamedEvent::create(vdev::kEventNames[0], true);
    ASSERT_TRUE(mutex && event);
    EXPECT_EQ(event->wait(0), WaitResult::kTimeout);  // created non-signalled

    // The child holds the mutex until the parent writes to `release`.
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = runChild([&release] {
        close(release[1]);
        auto childMutex = platform::NamedMutex::create(vdev::kMutexNames[0]);
        auto childEvent = platform::NamedEvent::create(vdev::kEventNames[0], true);
        if (!childMutex || !childEvent) return 10;
        if (childMutex->lock(1000) != WaitResult::kSignalled) return 11;
        childEvent->set();
        char byte = 0;
        if (read(release[0], &byte, 1) != 1) return 12;
        childMutex->unlock();
        return 0;
    });
    ASSERT_GT(child, 0);
    close(release[0]);
    EXPECT_EQ(event->wait(5000), WaitResult::kSignalled);
    // Manual reset: it stays set until reset.
    EXPECT_EQ(event->wait(0), WaitResult::kSignalled);
    event->reset();
    EXPECT_EQ(event->wait(20), WaitResult::kTimeout);

    // Held by the child: a short wait times out, a long one gets it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mutex->lock(50), WaitResult::kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    close(release[1]);
    EXPECT_EQ(mutex->lock(5000), WaitResult::kSignalled);
    mutex->unlock();
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(KernelObjects, MutexOfADeadOwnerIsTakenOver) {
    auto mutex = platform::NamedMutex::create(vdev::kMutexNames[1]);
    ASSERT_TRUE(mutex);
    const pid_t child = runChild([] {
        // Dies holding it, its mapping still in place (as a crash leaves it).
        platform::NamedMutex* childMutex = platform::NamedMutex::create(vdev::kMutexNames[1]).release();
        return childMutex && childMutex->lock(1000) == WaitResult::kSignalled ? 0 : 1;
    });
    ASSERT_EQ(exitStatus(child), 0);
    EXPECT_EQ(mutex->lock(1000), WaitResult::kSignalled);
    mutex->unlock();
    EXPECT_EQ(mutex->lock(0), WaitResult::kSignalled);
    mutex->unlock();
}

// Threads of one process order plain data by the mutex alone, and the owning
// thread may take it again (it is recursive). Under ThreadSanitizer this also
// shows that the sanitizer sees each lock and its unlock.
TEST_F(KernelObjects, MutexOrdersThreadsOfOneProcess) {
    auto mutex = platform::NamedMutex::create(vdev::kMutexNames[2]);
    ASSERT_TRUE(mutex);
    constexpr int kRounds = 500;
    int guarded = 0;  // plain on purpose: only the mutex orders the threads
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            if (mutex->lock(5000) != WaitResult::kSignalled) return;
            if (mutex->lock(0) == WaitResult::kSignalled) {
                ++guarded;
                mutex->unlock();
            }
            ++guarded;
            mutex->unlock();
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(guarded, 4 * kRounds);
}

TEST_F(KernelObjects, SectionIsSharedAndMustBeWhole) {
    // The engine's side opens only a section the driver made.
    EXPECT_EQ(platform::SharedSection::open(vdev::kSectionNames[2], vdev::kSectionSize), nullptr);
    auto small = platform::SharedSection::create(vdev::kSectionNames[2], 4096);
    ASSERT_TRUE(small);
    EXPECT_EQ(platform::SharedSection::open(vdev::kSectionNames[2], vdev::kSectionSize), nullptr);
    small.reset();
    platform::removeKernelObject(vdev::kSectionNames[2]);

    auto driver = platform::SharedSection::create(vdev::kSectionNames[2], vdev::kSectionSize);
    ASSERT_TRUE(driver);
    const pid_t child = runChild([] {
        auto view = platform::SharedSection::open(vdev::kSectionNames[2], vdev::kSectionSize);
        if (!view) return 1;
        vdev::storeWord(view->data(), vdev::kRequestedWidth, 1280);
        vdev::storeByte(view->data(), vdev::kEngineAttached, 1);
        return 0;
    });
    ASSERT_EQ(exitStatus(child), 0);
    EXPECT_EQ(vdev::loadWord(driver->data(), vdev::kRequestedWidth), 1280u);
    EXPECT_EQ(vdev::loadByte(driver->data(), vdev::kEngineAttached), 1);
}

TEST_F(KernelObjects, ObjectsAreOwnerOnly) {
    auto event = platform::NamedEvent::create(vdev::kEventNames[3], true);
    ASSERT_TRUE(event);
    struct stat info {};
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        if (entry.path().filename().string().find("86A5") != std::string::npos) continue;
        if (entry.path().filename().string().find("B37069356A2441CDB1C88A40072BE542") == std::string::npos) continue;
        if (stat(entry.path().c_str(), &info) == 0) found = true;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace lumox
