// The control loop on its own: commands reach their duties on the loop's
// thread, the periodic duties come once every ten passes, and stop joins
// (the destructor then stops it again).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/command_queue.h"
#include "engine/control_loop.h"
#include "phone_ids.h"

namespace lumox {
namespace {

// Records each duty; waitFor blocks until the condition holds.
class RecordingDuties : public ControlDuties {
public:
    void selectPhone(const PhoneId& id) override {
        std::lock_guard lock(mutex_);
        selected = id;
        selectThread = std::this_thread::get_id();
        changed_.notify_all();
    }
    void refresh() override {
        std::lock_guard lock(mutex_);
        ++refreshes;
        changed_.notify_all();
    }
    void lookForPhone() override {
        std::lock_guard lock(mutex_);
        ++passes;
    }
    void periodicDuties() override {
        std::lock_guard lock(mutex_);
        if (cycles++ == 0) passesAtFirstCycle = passes;
        changed_.notify_all();
    }

    template <class Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), condition);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    PhoneId selected;
    std::thread::id selectThread;
    int refreshes = 0;
    int passes = 0;
    int cycles = 0;
    int passesAtFirstCycle = -1;
};

TEST(ControlLoopTest, RunsCommandsAndCyclesOnItsOwnThreadUntilStopped) {
    CommandQueue queue;
    RecordingDuties duties;
    queue.push(Command::selectPhone(test::phoneId(7)));
    queue.push(Command::refresh(0.0));
    ControlLoop loop(queue, duties);
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(duties.waitFor([&] { return duties.refreshes == 1 && duties.cycles >= 2; }));
    loop.stop();

    // Stopped and joined: nothing runs any more, so the records are final.
    std::lock_guard lock(duties.mutex_);
    EXPECT_EQ(duties.selected, test::phoneId(7));
    EXPECT_NE(duties.selectThread, std::this_thread::get_id());
    EXPECT_EQ(duties.refreshes, 1);
    EXPECT_EQ(duties.passesAtFirstCycle, 10);
    EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace lumox
