// Connection establishment's route choice and failure scoring against real
// sockets: a refused network address is dropped, and the next attempt takes
// the phone's other address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "connection/phone_registry.h"
#include "engine/engine_context.h"
#include "engine/engine_instance.h"
#include "eventually.h"
#include "network_namespace.h"
#include "phone_process.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using test::eventually;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// A loopback port with nothing listening on it.
std::uint16_t refusedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

const PhoneId kId = [] {
    std::uint8_t bytes[16] = {0x2a, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return PhoneId::fromBytes(bytes);
}();

std::optional<PhoneEntry> record(PhoneRegistry& registry) {
    for (const PhoneEntry& e : registry.snapshot())
        if (e.id == kId) return e;
    return std::nullopt;
}

class ConnectRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMOX_REQUIRE_PRIVATE_NETWORK();
        context.registry.clear();
    }
    void TearDown() override { context.registry.clear(); }

    void addIpv4(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        engine.OnNetworkPhone(kId, 2, "Routes", &a, htons(port));
    }
    void addIpv6(std::uint16_t port) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        engine.OnNetworkPhone(kId, 2, "Routes", &a, htons(port));
    }

    test::TempConfigHome home;
    EngineContext context;
    Engine engine{1, 2, context.shares()};  // not instance 0: no discovery sources of its own
};

TEST_F(ConnectRoutesTest, ARefusedAddressFailsAndIsDropped) {
    // A loopback refusal can reach the link's thread before Connect returns;
    // the phone must still end failed and dropped, never stay "connecting".
    for (int attempt = 0; attempt < 50; ++attempt) {
        addIpv4(refusedPort());
        ASSERT_TRUE(engine.Connect(kId));  // a link was started
        // Refused: state 1, the address cleared, and the record without a route removed.
        ASSERT_TRUE(eventually([&] { return !record(context.registry).has_value(); })) << "attempt " << attempt;
        EXPECT_FALSE(engine.Connect(kId));
    }
}

TEST_F(ConnectRoutesTest, IPv4FailingThenIPv6IsUsed) {
    test::PhoneProcess phone({"--bind", "::1", "--control-port", "0", "--info-port", "0", "--name", "Routes"});
    ASSERT_TRUE(phone.waitListening());
    addIpv4(refusedPort());
    addIpv6(std::uint16_t(phone.controlPort()));
    ASSERT_TRUE(engine.Connect(kId));
    ASSERT_TRUE(eventually(
        [&] { return record(context.registry) && record(context.registry)->state == PhoneState::kFailed; }));
    const PhoneEntry failed = *record(context.registry);
    EXPECT_TRUE(failed.ipv4Address.empty());
    EXPECT_FALSE(failed.ipv6Address.empty());
    EXPECT_EQ(failed.networkScore, -1);

    ASSERT_TRUE(engine.Connect(kId));
    EXPECT_TRUE(phone.waitForLine("engine-connected", 10s));
    EXPECT_TRUE(eventually(
        [&] { return record(context.registry) && record(context.registry)->state == PhoneState::kStreaming; }));
}

TEST_F(ConnectRoutesTest, OnlyIdleOrFailedPhonesAreConnected) {
    test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0"});
    ASSERT_TRUE(phone.waitListening());
    addIpv4(std::uint16_t(phone.controlPort()));
    ASSERT_TRUE(engine.Connect(kId));
    ASSERT_TRUE(eventually(
        [&] { return record(context.registry) && record(context.registry)->state == PhoneState::kStreaming; }));
    EXPECT_FALSE(engine.Connect(kId));  // streaming: nothing changes
    EXPECT_EQ(record(context.registry)->state, PhoneState::kStreaming);
    EXPECT_FALSE(engine.Connect(PhoneId{}));  // unknown phone
}

}  // namespace
}  // namespace lumox
