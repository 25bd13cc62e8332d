// The registry and the table of live instances are handed to each core: cores
// of one table hear each other's phone changes, cores of another table and
// registry hear nothing, and a destroyed core leaves its slot.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/engine_limits.h"
#include "connection/phone_kind.h"
#include "connection/phone_registry.h"
#include "engine/live_instances.h"
#include "phone_ids.h"
#include "temp_config.h"
#include "test_core.h"

namespace lumox {
namespace {

TEST(LiveInstancesTest, PhoneChangesReachOnlyTheCoresOfTheirOwnTable) {
    test::TempConfigHome config;
    test::RecordingNotifier notifier;
    PhoneRegistry registryA, registryB;
    LiveInstances liveA, liveB;
    // Indices above 0: no socket library, address watch or discovery sources.
    test::TestCore a1(notifier, registryA, liveA, 1);
    test::TestCore b1(notifier, registryB, liveB, 1);
    {
        test::TestCore a2(notifier, registryA, liveA, 2);
        EXPECT_EQ(liveA.get(2), &a2);

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x0a000001u);
        a1.OnNetworkPhone(test::phoneId(1), kAdbPhoneKind, "phone", &address, htons(kPhoneControlPort));

        EXPECT_EQ(registryA.snapshot().size(), 1u);
        EXPECT_TRUE(registryB.snapshot().empty());
        EXPECT_EQ(a1.queue_.size(), 1u);  // the refresh every core of table A gets
        EXPECT_EQ(a2.queue_.size(), 1u);
        EXPECT_EQ(b1.queue_.size(), 0u);
        EXPECT_EQ(liveB.get(2), nullptr);
    }
    // a2 left its slot as it went; a1 and b1 still hold theirs.
    EXPECT_EQ(liveA.get(2), nullptr);
    EXPECT_EQ(liveA.get(1), &a1);
    EXPECT_EQ(liveB.get(1), &b1);
    a1.OnPhonesChanged();
    EXPECT_EQ(b1.queue_.size(), 0u);
}

}  // namespace
}  // namespace lumox
