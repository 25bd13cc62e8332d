// The automatic phone choice of two engine cores (never opened, so no control
// thread runs and the test makes each choice itself): phones in a retry wait
// are skipped, and an instance above 0 holds back for a lower instance without
// a phone only for a short grace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "phone_ids.h"
#include "platform/process_clock.h"
#include "connection/phone_registry.h"
#include "engine/choice_schedule.h"
#include "network_namespace.h"
#include "registry_access.h"
#include "test_core.h"

namespace lumox {
namespace {

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

class ChoosingCore : public test::TestCore {
public:
    using EngineCore::chooseAutomatically;
    using TestCore::TestCore;
    // The phone a select command asks for, if one is queued.
    std::optional<PhoneId> queuedSelect() {
        while (std::optional<Command> command = queue_.take())
            if (command->kind == Command::Kind::kSelectPhone) return command->phone;
        return std::nullopt;
    }
};

void addPhone(PhoneRegistry& registry, const PhoneId& id, std::uint8_t lastByte) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x0a000000u | lastByte);
    registry.addNetworkPhone(id, 2, "phone", &a, htons(4699));
}

class PhoneChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMOX_REQUIRE_PRIVATE_NETWORK();
        registry.clear();
    }
    void TearDown() override { registry.clear(); }
    PhoneRegistry registry;
    LiveInstances live;
    test::RecordingNotifier notifier0;
    test::RecordingNotifier notifier1;
};

TEST_F(PhoneChoiceTest, PhonesInARetryWaitAreSkipped) {
    ChoosingCore core(notifier0, registry, live, 0);
    addPhone(registry, test::phoneId(1), 1);
    addPhone(registry, test::phoneId(2), 2);
    test::RegistryAccess::recordFailure(registry, test::phoneId(1), ProcessClock::now());
    // The first phone would win the tie; it waits, so the second is chosen.
    core.chooseAutomatically();
    EXPECT_EQ(core.currentPhoneId(), test::phoneId(2));
    EXPECT_EQ(core.queuedSelect(), test::phoneId(2));

    // With every free phone waiting, nothing is chosen.
    core.setCurrentPhoneId(PhoneId{});
    test::RegistryAccess::recordFailure(registry, test::phoneId(2), ProcessClock::now());
    core.chooseAutomatically();
    EXPECT_TRUE(core.currentPhoneId().isZero());
    EXPECT_EQ(core.queuedSelect(), std::nullopt);
}

TEST_F(PhoneChoiceTest, AnInstanceAboveZeroHoldsBackForALowerOneOnlyBriefly) {
    ChoosingCore lower(notifier0, registry, live, 0);
    ChoosingCore upper(notifier1, registry, live, 1);
    addPhone(registry, test::phoneId(3), 3);

    // Instance 0 has no phone and the phone is free: instance 1 leaves it to
    // instance 0 for the grace, looking again as its control thread would.
    // Instance 0 never takes it (here it never chooses at all), so then
    // instance 1 does.
    const double start = ProcessClock::now();
    const auto recheck = std::chrono::duration<double>(ChoiceSchedule::kHoldBackRecheckSeconds);
    upper.chooseAutomatically();
    const double giveUp = 3 * ChoiceSchedule::kLowerInstanceGraceSeconds;
    while (upper.currentPhoneId().isZero() && ProcessClock::now() - start < giveUp) {
        EXPECT_EQ(upper.queuedSelect(), std::nullopt);
        std::this_thread::sleep_for(recheck);
        upper.chooseAutomatically();
    }
    EXPECT_GE(ProcessClock::now() - start, ChoiceSchedule::kLowerInstanceGraceSeconds);
    EXPECT_EQ(upper.currentPhoneId(), test::phoneId(3));
    EXPECT_EQ(upper.queuedSelect(), test::phoneId(3));
}

}  // namespace
}  // namespace lumox
