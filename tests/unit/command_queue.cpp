// The command queue of an instance: bounded whether or not its control thread
// runs, while the newest selection and the soonest refresh survive.
#include <gtest/gtest.h>

#include "phone_ids.h"
#include "test_core.h"
#include "temp_config.h"

namespace lumox {
namespace {

TEST(CommandQueueTest, AnInstanceThatNeverOpenedKeepsOnlyTheNewestSelectAndOneRefresh) {
    test::TempConfigHome config;
    test::RecordingNotifier notifier;
    PhoneRegistry registry;
    LiveInstances live;
    test::TestCore core(notifier, registry, live);  // never opened: nothing consumes its queue
    constexpr std::uint32_t kCommands = 200000;
    for (std::uint32_t i = 0; i < kCommands; ++i) {
        core.PushCommand(Command::selectPhone(test::phoneId(i)));
        core.PushCommand(Command::refresh(i % 2 ? 1.5 : 0.5));
        core.OnPhonesChanged();
    }
    ASSERT_EQ(core.queue_.size(), 2u);

    // What the control thread finds when the instance opens: the newest
    // selection, still carried out, and one refresh with the shortest delay.
    const auto first = core.queue_.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Command::Kind::kSelectPhone);
    EXPECT_EQ(first->phone, test::phoneId(kCommands - 1));
    const auto second = core.queue_.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, Command::Kind::kRefresh);
    EXPECT_EQ(second->delay, 0.5);  // the shortest asked for (instance 1 waits 0.5 s)
    EXPECT_FALSE(core.queue_.take());
}

// Kinds keep the order they first arrived in; unknown kinds are dropped.
TEST(CommandQueueTest, KindsKeepTheirFirstOrderAndUnknownKindsAreDropped) {
    CommandQueue queue;
    Command unknown = Command::refresh(0.0);
    unknown.kind = static_cast<Command::Kind>(7);
    queue.push(unknown);
    queue.push(Command::refresh(1.0));
    queue.push(Command::selectPhone(test::phoneId(1)));
    queue.push(Command::refresh(0.5));
    queue.push(Command::selectPhone(test::phoneId(2)));
    EXPECT_TRUE(queue.hasSelect());
    const auto refresh = queue.take();
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->kind, Command::Kind::kRefresh);
    EXPECT_EQ(refresh->delay, 0.5);
    const auto select = queue.take();
    ASSERT_TRUE(select);
    EXPECT_EQ(select->phone, test::phoneId(2));
    EXPECT_FALSE(queue.hasSelect());
    EXPECT_FALSE(queue.take());
}

}  // namespace
}  // namespace lumox
