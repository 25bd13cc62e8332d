// The process-wide phone registry, reached through the sinks the engine
// implements and the registry's own operations.
#include "connection/phone_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "count_latch.h"
#include "phone_ids.h"
#include "platform/process_clock.h"
#include "recording_instance.h"
#include "recording_link.h"

namespace lumox {
namespace {

sockaddr_in ipv4(const char* text, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, text, &in.sin_addr);
    return in;
}

sockaddr_in6 ipv6(const char* text, std::uint16_t port) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &in.sin6_addr);
    in.sin6_scope_id = 3;
    return in;
}

template <typename Native>
SocketAddress asAddress(const Native& native) {
    return SocketAddress::fromNative(&native, sizeof native);
}

class PhoneRegistryTest : public ::testing::Test {
protected:
    PhoneRegistryTest() { registry.clear(); }
    ~PhoneRegistryTest() override {
        EXPECT_EQ(instance.callsUnderLock(), 0);
        registry.clear();
    }

    std::vector<PhoneEntry> entries() { return registry.snapshot(); }
    PhoneEntry entry(const PhoneId& id) {
        for (const auto& e : registry.snapshot())
            if (e.id == id) return e;
        ADD_FAILURE() << "no record";
        return {};
    }
    void network(const PhoneId& id, std::int32_t kind, const char* name, const void* address,
                 std::uint16_t port = 4699) {
        instance.OnNetworkPhone(id, kind, name, address, htons(port));
    }

    test::RecordingInstance instance;
    PhoneRegistry& registry = instance.registry();
};

// The recorder's check that the lock is free when the registry calls out.
TEST_F(PhoneRegistryTest, LockCheckSeesAHeldLock) {
    std::lock_guard lock(test::RegistryAccess::mutex(registry));
    EXPECT_FALSE(test::registryLockIsFree(registry));
}

TEST_F(PhoneRegistryTest, NetworkPhoneFillsOneRecordPerId) {
    const auto v4 = ipv4("192.168.1.20", 1111);
    const auto v6 = ipv6("fe80::1", 2222);
    network(test::phoneId(1), 2, "pixel", &v4, 4699);
    network(test::phoneId(1), 7, "", &v6, 4700);
    network(test::phoneId(2), 7, "other", &v4, 4701);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhonesChanged OnPhonesChanged");

    ASSERT_EQ(entries().size(), 2u);
    const PhoneEntry first = entries()[0];
    EXPECT_EQ(first.id, test::phoneId(1));
    EXPECT_EQ(first.kind, 7);                  // always overwritten
    EXPECT_STREQ(first.name, "pixel");         // an empty name keeps the stored one
    auto wantV4 = ipv4("192.168.1.20", 4699);  // the given port replaces the address's own
    EXPECT_EQ(first.ipv4Address, asAddress(wantV4));
    auto wantV6 = ipv6("fe80::1", 4700);
    EXPECT_EQ(first.ipv6Address, asAddress(wantV6));
    EXPECT_EQ(first.state, PhoneState::kIdle);
    EXPECT_EQ(first.networkScore, 0);
    EXPECT_EQ(first.usbScore, 0);
    EXPECT_EQ(entries()[1].id, test::phoneId(2));
}

TEST_F(PhoneRegistryTest, AdbPhoneKeepsKindAndSetsTheLocalRoute) {
    const auto v4 = ipv4("10.0.0.5", 1);
    network(test::phoneId(3), 2, "android", &v4);
    instance.OnAdbPhoneAdded(test::phoneId(3), 9, "", 38000);
    instance.OnAdbPhoneAdded(test::phoneId(4), 9, "new", 38001);
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhonesChanged OnPhonesChanged");

    const PhoneEntry existing = entry(test::phoneId(3));
    EXPECT_EQ(existing.kind, 2);
    EXPECT_TRUE(existing.onUsb);
    EXPECT_EQ(existing.usbScore, 1);
    EXPECT_STREQ(existing.name, "android");
    auto local = ipv4("127.0.0.1", 38000);
    EXPECT_EQ(existing.adbAddress, asAddress(local));

    const PhoneEntry created = entry(test::phoneId(4));
    EXPECT_EQ(created.kind, 9);
    EXPECT_TRUE(created.onUsb);
    EXPECT_EQ(created.usbScore, 1);
    EXPECT_STREQ(created.name, "new");
}

TEST_F(PhoneRegistryTest, UsbmuxScoresDependOnWhetherTheRecordExisted) {
    instance.OnUsbmuxPhoneAdded(test::phoneId(5), 3, 17, true, "iphone");
    EXPECT_EQ(entry(test::phoneId(5)).usbScore, 0);
    EXPECT_EQ(entry(test::phoneId(5)).usbmuxUsbHandle, 17u);
    EXPECT_TRUE(entry(test::phoneId(5)).onUsb);

    instance.OnUsbmuxPhoneAdded(test::phoneId(5), 8, 18, false, "");
    const PhoneEntry both = entry(test::phoneId(5));
    EXPECT_EQ(both.usbScore, 5);
    EXPECT_EQ(both.usbmuxUsbHandle, 17u);
    EXPECT_EQ(both.usbmuxNetworkHandle, 18u);
    EXPECT_EQ(both.kind, 3);
    EXPECT_STREQ(both.name, "iphone");
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhonesChanged");
}

TEST_F(PhoneRegistryTest, RemovalsPruneRecordsWithoutRoutes) {
    const auto v4 = ipv4("10.0.0.5", 1);
    network(test::phoneId(1), 2, "both", &v4);
    instance.OnAdbPhoneAdded(test::phoneId(1), 2, "", 40000);
    instance.OnAdbPhoneAdded(test::phoneId(2), 2, "adb only", 40001);
    instance.OnUsbmuxPhoneAdded(test::phoneId(3), 3, 21, true, "usb");
    instance.OnUsbmuxPhoneAdded(test::phoneId(4), 3, 21, false, "net");
    instance.OnUsbmuxPhoneAdded(test::phoneId(4), 3, 22, true, "");
    instance.clearCalls();

    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<std::uint8_t> remaining;  // seeds of the records left, in order
        const char* calls;
    };
    const Step steps[] = {
        {"unknown adb phone", [&] { instance.OnAdbPhoneRemoved(test::phoneId(9)); }, {1, 2, 3, 4}, ""},
        {"unknown handle", [&] { instance.OnUsbmuxPhoneRemoved(99); }, {1, 2, 3, 4}, ""},
        {"adb route of a phone with an address",
         [&] { instance.OnAdbPhoneRemoved(test::phoneId(1)); },
         {1, 2, 3, 4},
         ""},
        {"only route", [&] { instance.OnAdbPhoneRemoved(test::phoneId(2)); }, {1, 3, 4}, "OnPhonesChanged"},
        // Handle 21 is one record's USB handle and another's network handle.
        {"shared handle", [&] { instance.OnUsbmuxPhoneRemoved(21); }, {1, 4}, "OnPhonesChanged"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        instance.clearCalls();
        step.run();
        std::vector<std::uint8_t> left;
        for (const auto& e : entries())
            for (std::uint8_t seed = 1; seed < 10; ++seed)
                if (e.id == test::phoneId(seed)) left.push_back(seed);
        EXPECT_EQ(left, step.remaining);
        EXPECT_EQ(instance.names(), step.calls);
    }
    const PhoneEntry kept = entry(test::phoneId(1));
    EXPECT_FALSE(kept.onUsb);
    EXPECT_TRUE(kept.adbAddress.empty());
    const PhoneEntry shared = entry(test::phoneId(4));
    EXPECT_EQ(shared.usbmuxNetworkHandle, 0u);
    EXPECT_EQ(shared.usbmuxUsbHandle, 22u);
}

TEST_F(PhoneRegistryTest, HandleZeroNamesNoDevice) {
    // A record on adb has no usbmuxd handle (0); removing "handle 0" must not
    // take its USB flag.
    instance.OnAdbPhoneAdded(test::phoneId(1), 2, "adb", 40000);
    instance.OnUsbmuxPhoneRemoved(0);
    EXPECT_TRUE(entry(test::phoneId(1)).onUsb);
}

TEST_F(PhoneRegistryTest, NamesAreStoredUpTo255Characters) {
    const auto v4 = ipv4("10.0.0.5", 1);
    const std::string longName(300, 'x');
    network(test::phoneId(1), 7, longName.c_str(), &v4);
    EXPECT_EQ(registry.phoneName(test::phoneId(1)), std::string(255, 'x'));
    instance.OnAdbPhoneAdded(test::phoneId(2), 2, longName.c_str(), 1);
    EXPECT_EQ(registry.phoneName(test::phoneId(2)), std::string(255, 'x'));
    instance.OnUsbmuxPhoneAdded(test::phoneId(3), 3, 5, true, longName.c_str());
    EXPECT_EQ(registry.phoneName(test::phoneId(3)), std::string(255, 'x'));
    instance.OnUsbmuxPhoneAdded(test::phoneId(4), 3, 6, true, "");
    EXPECT_EQ(registry.phoneName(test::phoneId(4)), "");
    EXPECT_EQ(registry.phoneName(test::phoneId(9)), "Phone");
}

TEST_F(PhoneRegistryTest, StatesOfKnownAndUnknownPhones) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    network(test::phoneId(1), 2, "p", &v4);
    EXPECT_EQ(instance.GetPhoneState(test::phoneId(1)), PhoneState::kIdle);
    EXPECT_EQ(instance.GetPhoneState(test::phoneId(9)), PhoneState::kIdle);

    test::RecordingLink link(test::phoneId(1), asAddress(v4));
    instance.clearCalls();
    instance.SetPhoneState(link, PhoneState::kConnecting);
    EXPECT_EQ(instance.GetPhoneState(test::phoneId(1)), PhoneState::kConnecting);
    EXPECT_EQ(instance.names(), "OnPhoneState");  // connecting is not a list change
    instance.SetPhoneState(link, PhoneState::kStreaming);
    EXPECT_EQ(instance.names(), "OnPhoneState OnPhonesChanged OnPhoneState");
    EXPECT_EQ(entry(test::phoneId(1)).networkScore, 1);

    // A link to a phone without a record (gone, or wiped by a stopping
    // instance) has no state to change and reports none.
    test::RecordingLink stranger(test::phoneId(8));
    instance.clearCalls();
    EXPECT_FALSE(instance.SetPhoneState(stranger, PhoneState::kStreaming));
    EXPECT_FALSE(instance.SetPhoneState(stranger, PhoneState::kFailed));
    EXPECT_EQ(instance.names(), "");
    EXPECT_EQ(instance.GetPhoneState(test::phoneId(8)), PhoneState::kIdle);
    EXPECT_TRUE(entries().size() == 1);

    // The failure of the phone's only address drops the record.
    instance.clearCalls();
    instance.SetPhoneState(link, PhoneState::kFailed);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhonesChanged OnPhoneState");
}

TEST_F(PhoneRegistryTest, PruneNotifiesOnlyWhenSomethingWent) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    network(test::phoneId(1), 2, "p", &v4);
    instance.clearCalls();
    instance.PrunePhones();
    EXPECT_EQ(instance.names(), "");
    test::RegistryAccess::edit(registry, test::phoneId(1), [](PhoneEntry& e) { e.ipv4Address = SocketAddress{}; });
    instance.PrunePhones();
    EXPECT_EQ(instance.names(), "OnPhonesChanged");
    EXPECT_TRUE(entries().empty());
}

// A source that reports a phone again as it stands changes nothing in the
// record: the scores that connections earned stay. Every report is followed
// by OnPhonesChanged, so the instances' list to the host repeats while phones
// are reported (the instance limits how often the same list goes out).
TEST_F(PhoneRegistryTest, AnUnchangedReportKeepsTheScores) {
    const auto v4 = ipv4("10.0.0.5", 1);
    struct Case {
        const char* what;
        std::function<void(std::uint16_t)> report;  // with a route detail that can change
        std::int32_t PhoneEntry::*score;
        std::int32_t scoreOnNewRoute;
    };
    const Case cases[] = {
        {"network", [&](std::uint16_t port) { network(test::phoneId(1), 2, "n", &v4, port); },
         &PhoneEntry::networkScore, -3},
        {"adb", [&](std::uint16_t port) { instance.OnAdbPhoneAdded(test::phoneId(1), 2, "a", port); },
         &PhoneEntry::usbScore, 1},
        {"usbmux",
         [&](std::uint16_t handle) { instance.OnUsbmuxPhoneAdded(test::phoneId(1), 2, handle, true, "u"); },
         &PhoneEntry::usbScore, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry.clear();
        instance.clearCalls();
        c.report(40000);
        EXPECT_EQ(instance.names(), "OnPhonesChanged");
        test::RegistryAccess::edit(registry, test::phoneId(1), [&](PhoneEntry& e) { e.*c.score = -3; });
        instance.clearCalls();
        c.report(40000);
        c.report(40000);
        EXPECT_EQ(instance.names(), "OnPhonesChanged OnPhonesChanged");
        EXPECT_EQ(entry(test::phoneId(1)).*c.score, -3);
        instance.clearCalls();
        c.report(40001);
        EXPECT_EQ(instance.names(), "OnPhonesChanged");
        EXPECT_EQ(entry(test::phoneId(1)).*c.score, c.scoreOnNewRoute);
    }
    // A new name is a change too.
    instance.clearCalls();
    instance.OnUsbmuxPhoneAdded(test::phoneId(1), 2, 40001, true, "renamed");
    EXPECT_EQ(instance.names(), "OnPhonesChanged");
}

// Scores stop at the limits of their type instead of wrapping round.
TEST_F(PhoneRegistryTest, ScoresSaturate) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    network(test::phoneId(1), 2, "p", &v4);
    instance.OnUsbmuxPhoneAdded(test::phoneId(1), 2, 7, true, "");
    test::RecordingLink usb(test::phoneId(1));
    usb.setViaUsb(true);
    test::RecordingLink elsewhere(test::phoneId(1), asAddress(ipv4("10.0.0.9", 4699)));
    test::RegistryAccess::edit(registry, test::phoneId(1), [](PhoneEntry& e) {
        e.usbScore = std::numeric_limits<std::int32_t>::min();
        e.networkScore = std::numeric_limits<std::int32_t>::max();
    });
    instance.SetPhoneState(usb, PhoneState::kFailed);
    EXPECT_EQ(entry(test::phoneId(1)).usbScore, std::numeric_limits<std::int32_t>::min());
    instance.SetPhoneState(elsewhere, PhoneState::kStreaming);
    EXPECT_EQ(entry(test::phoneId(1)).networkScore, std::numeric_limits<std::int32_t>::max());
    test::RegistryAccess::edit(registry, test::phoneId(1),
                               [](PhoneEntry& e) { e.networkScore = std::numeric_limits<std::int32_t>::min(); });
    instance.SetPhoneState(elsewhere, PhoneState::kFailed);
    EXPECT_EQ(entry(test::phoneId(1)).networkScore, std::numeric_limits<std::int32_t>::min());
}

// Failed attempts make the phone wait before it is chosen again: 1 s, then
// doubling; streaming or a route its attempts did not have ends the wait.
TEST_F(PhoneRegistryTest, FailedAttemptsMakeThePhoneWait) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    const PhoneId id = test::phoneId(1);
    network(id, 2, "p", &v4);
    instance.OnAdbPhoneAdded(id, 2, "", 40000);
    test::RecordingLink adb(id, asAddress(ipv4("127.0.0.1", 40000)));
    auto waitLeft = [&] { return registry.retryAt(id) - ProcessClock::now(); };
    auto attempt = [&](PhoneState end) {
        instance.SetPhoneState(adb, PhoneState::kConnecting);
        instance.SetPhoneState(adb, end);
    };

    EXPECT_EQ(registry.retryAt(id), 0.0);
    attempt(PhoneState::kIdle);  // closed before streaming
    EXPECT_NEAR(waitLeft(), 1.0, 0.2);
    EXPECT_EQ(entry(id).usbScore, 0);  // penalised
    attempt(PhoneState::kIdle);
    EXPECT_NEAR(waitLeft(), 2.0, 0.2);
    // The failure drops the adb route; the same route reported again is no
    // change and keeps the wait.
    attempt(PhoneState::kFailed);
    EXPECT_NEAR(waitLeft(), 4.0, 0.2);
    EXPECT_TRUE(entry(id).adbAddress.empty());
    instance.OnAdbPhoneAdded(id, 2, "", 40000);
    EXPECT_NEAR(waitLeft(), 4.0, 0.2);
    for (int i = 0; i < 10; ++i) attempt(PhoneState::kIdle);
    EXPECT_NEAR(waitLeft(), RetryBackoff::kMaxDelaySeconds, 0.2);
    EXPECT_EQ(registry.failures(id), 13u);

    // A connection that streamed only briefly and then failed (a time-out,
    // broken framing) is a failed attempt too (how long is enough is the
    // back-off's own test).
    instance.OnAdbPhoneAdded(id, 2, "", 40000);
    instance.SetPhoneState(adb, PhoneState::kConnecting);
    instance.SetPhoneState(adb, PhoneState::kStreaming);
    instance.SetPhoneState(adb, PhoneState::kFailed);
    EXPECT_EQ(registry.failures(id), 14u);
    EXPECT_NEAR(waitLeft(), RetryBackoff::kMaxDelaySeconds, 0.2);

    // A route the failed attempts did not have ends the wait. A reset of the
    // state does not: an instance that connects to another phone resets the
    // phone of its last link, which may be this one that just failed.
    EXPECT_TRUE(registry.resetState(id, PhoneState::kIdle));
    EXPECT_GT(waitLeft(), 0.5);
    instance.OnAdbPhoneAdded(id, 2, "", 40002);
    EXPECT_EQ(registry.retryAt(id), 0.0);

    // A connection that streamed and then ended cleanly (the phone closed it,
    // or stopped the stream) is a success however short: no wait at all. One
    // that streamed briefly and ended on a protocol error or a time-out (a
    // closed link that says so) is a failed attempt.
    test::RecordingLink adb2(id, asAddress(ipv4("127.0.0.1", 40002)));
    instance.SetPhoneState(adb2, PhoneState::kConnecting);
    instance.SetPhoneState(adb2, PhoneState::kIdle);
    EXPECT_EQ(registry.failures(id), 1u);
    auto briefStream = [&] {
        instance.SetPhoneState(adb2, PhoneState::kConnecting);
        instance.SetPhoneState(adb2, PhoneState::kStreaming);
        instance.SetPhoneState(adb2, PhoneState::kIdle);
    };
    for (int i = 0; i < 3; ++i) {
        briefStream();
        EXPECT_EQ(registry.failures(id), 0u);
        EXPECT_EQ(registry.retryAt(id), 0.0);
    }
    adb2.setEndedInError(true);
    briefStream();
    EXPECT_EQ(registry.failures(id), 1u);
    EXPECT_NEAR(waitLeft(), 1.0, 0.2);

    // The wait outlives the record: a failure that takes the last route
    // removes it, and the phone found again as before still waits.
    registry.clear();
    network(id, 2, "p", &v4);
    test::RecordingLink tcp(id, asAddress(v4));
    instance.SetPhoneState(tcp, PhoneState::kConnecting);
    instance.SetPhoneState(tcp, PhoneState::kFailed);
    EXPECT_TRUE(entries().empty());
    network(id, 2, "p", &v4);
    EXPECT_NEAR(waitLeft(), 1.0, 0.2);
}

// The adb watcher removes a phone on its thread while a link's thread or the
// host changes the same record: every operation takes the registry lock, so
// ThreadSanitizer sees no unordered access to the record's fields.
TEST_F(PhoneRegistryTest, AdbRemovalAndChangesFromTwoThreads) {
    const PhoneId id = test::phoneId(9);
    const auto v4 = ipv4("10.0.0.9", 1);
    network(id, 2, "both", &v4);
    constexpr int kRounds = 500;
    test::CountLatch started(2);
    std::thread remover([&] {
        started.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) registry.removeAdbPhone(id);
    });
    std::thread changer([&] {
        started.arriveAndWait();
        for (int i = 0; i < kRounds; ++i) {
            registry.addAdbPhone(id, 2, "", std::uint16_t(40000 + i % 2));
            registry.resetState(id, PhoneState::kIdle);
            (void)registry.snapshot();
        }
    });
    remover.join();
    changer.join();
    registry.removeAdbPhone(id);
    const PhoneEntry last = entry(id);
    EXPECT_FALSE(last.onUsb);
    EXPECT_TRUE(last.adbAddress.empty());
    EXPECT_FALSE(last.ipv4Address.empty());  // the network route stays
}

}  // namespace
}  // namespace lumox

namespace lumox {
namespace {

// The address that streamed for a phone stays its route: another address
// reported for the same id waits until a connection to the known one fails,
// and the known address reported again takes the route back.
TEST_F(PhoneRegistryTest, TheAddressThatStreamedIsKeptAndTriedFirst) {
    const PhoneId id = test::phoneId(1);
    const auto known = ipv4("10.0.0.5", 1);
    const auto other = ipv4("10.0.0.66", 1);
    const SocketAddress knownAddress = asAddress(ipv4("10.0.0.5", 4699));
    const SocketAddress otherAddress = asAddress(ipv4("10.0.0.66", 4699));
    test::RecordingLink toKnown(id, knownAddress);
    test::RecordingLink toOther(id, otherAddress);

    struct Step {
        const char* what;
        std::function<void()> run;
        SocketAddress route;
    };
    const Step steps[] = {
        {"found", [&] { network(id, 2, "p", &known); }, knownAddress},
        {"a new address before anything streamed replaces the route", [&] { network(id, 2, "p", &other); },
         otherAddress},
        {"back", [&] { network(id, 2, "p", &known); }, knownAddress},
        {"streams from it",
         [&] {
             instance.SetPhoneState(toKnown, PhoneState::kConnecting);
             instance.SetPhoneState(toKnown, PhoneState::kStreaming);
             instance.SetPhoneState(toKnown, PhoneState::kIdle);
         },
         knownAddress},
        {"another address is held", [&] { network(id, 2, "p", &other); }, knownAddress},
        {"the known one fails: the held one is tried",
         [&] {
             instance.SetPhoneState(toKnown, PhoneState::kConnecting);
             instance.SetPhoneState(toKnown, PhoneState::kFailed);
         },
         otherAddress},
        {"the other one streams, and stays the route while reported",
         [&] {
             instance.SetPhoneState(toOther, PhoneState::kConnecting);
             instance.SetPhoneState(toOther, PhoneState::kStreaming);
             network(id, 2, "p", &other);
         },
         otherAddress},
        {"the known address reported again takes the route back", [&] { network(id, 2, "p", &known); },
         knownAddress},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(entry(id).ipv4Address, step.route);
    }
    EXPECT_EQ(entry(id).knownIpv4, knownAddress);
    EXPECT_EQ(entry(id).heldIpv4, otherAddress);
    EXPECT_EQ(entry(id).streamingPeer, otherAddress);
}

// After streaming, a score is never below 0, however low it was.
TEST_F(PhoneRegistryTest, StreamingLiftsANegativeScoreToZero) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    network(test::phoneId(1), 2, "p", &v4);
    test::RegistryAccess::edit(registry, test::phoneId(1), [](PhoneEntry& e) { e.networkScore = -7; });
    test::RecordingLink link(test::phoneId(1), asAddress(v4));
    instance.SetPhoneState(link, PhoneState::kConnecting);
    instance.SetPhoneState(link, PhoneState::kStreaming);
    EXPECT_EQ(entry(test::phoneId(1)).networkScore, 0);
    instance.SetPhoneState(link, PhoneState::kIdle);
    instance.SetPhoneState(link, PhoneState::kConnecting);
    instance.SetPhoneState(link, PhoneState::kStreaming);
    EXPECT_EQ(entry(test::phoneId(1)).networkScore, 1);
}

// The choice sees a network-only phone by its network score and a phone with
// a USB route by its USB score, so a failing network phone is below an
// untried one even while its USB score is 0.
TEST_F(PhoneRegistryTest, TheChoiceScoresTheRouteAConnectionTakes) {
    const auto v4 = ipv4("10.0.0.5", 4699);
    network(test::phoneId(1), 2, "net", &v4);
    network(test::phoneId(2), 2, "both", &v4);
    instance.OnAdbPhoneAdded(test::phoneId(2), 2, "", 40000);
    test::RegistryAccess::edit(registry, test::phoneId(1), [](PhoneEntry& e) { e.networkScore = -1; });
    test::RegistryAccess::edit(registry, test::phoneId(2), [](PhoneEntry& e) { e.networkScore = -4; });
    const std::vector<ChoiceRecord> records = registry.choiceRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].score, -1);
    EXPECT_EQ(records[1].score, 1);
    EXPECT_FALSE(records[0].heardRepeatedly);
    EXPECT_TRUE(records[1].heardRepeatedly);
}

}  // namespace
}  // namespace lumox
