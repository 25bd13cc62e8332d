// The Bonjour back end against a stand-in for the Bonjour client library
// (tests/support/fake_dns_sd), loaded by name in place of the system's: one
// resolve per service however often it is announced, every resolve released
// when it is done (answered, failed or given up), a failed one tried again a
// few times, and a cap on how many run.
#include "discovery/bonjour_backend.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "discovery/network_discovery.h"
#include "network_namespace.h"
#include "bonjour_library.h"
#include "platform/dnssd.h"
#include "recording_network_sink.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = test::usePrivateNetwork();

constexpr int kBrowse = 0, kResolve = 1, kAddress = 2;
constexpr int kDeliveryWaitMs = 10000;
constexpr std::int32_t kNoSuchName = -65538;

// The stand-in's controls.
struct FakeLibrary {
    void* module = dlopen(LUMOX_FAKE_DNS_SD, RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F entry(const char* name) {
        return reinterpret_cast<F>(dlsym(module, name));
    }
    int (*liveRefs)(int) = entry<int (*)(int)>("fakeDnsSdLiveRefs");
    int (*browseReply)(std::uint32_t,
                       const char*) = entry<int (*)(std::uint32_t, const char*)>("fakeDnsSdBrowseReply");
    int (*resolveReply)(const char*, std::int32_t, const char*, const char*, std::uint16_t) =
        entry<int (*)(const char*, std::int32_t, const char*, const char*, std::uint16_t)>("fakeDnsSdResolveReply");
    int (*addressReply)(const char*, std::int32_t, const void*, std::size_t) =
        entry<int (*)(const char*, std::int32_t, const void*, std::size_t)>("fakeDnsSdAddressReply");
    void (*setAddressStartError)(std::int32_t) = entry<void (*)(std::int32_t)>("fakeDnsSdSetAddressStartError");
    bool (*waitDelivered)(int) = entry<bool (*)(int)>("fakeDnsSdWaitDelivered");
    int (*resolvesStarted)(const char*) = entry<int (*)(const char*)>("fakeDnsSdResolvesStarted");
};

std::string serviceName(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}
std::string fullName(int n) { return serviceName(n) + "._lumoxwebcam._tcp.local."; }

// The address the fake lookup answers for phone `n`: 10.0.0.n, port 4699.
sockaddr_in phoneAddress(std::uint8_t n) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4699);
    address.sin_addr.s_addr = htonl(0x0A000000u | n);
    return address;
}

class BonjourBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMOX_REQUIRE_PRIVATE_NETWORK();
        ASSERT_NE(fake_.module, nullptr) << dlerror();
        ASSERT_NE(fake_.waitDelivered, nullptr);
        ASSERT_NE(fake_.resolvesStarted, nullptr);
        platform::bonjour::useLibraryForTesting(LUMOX_FAKE_DNS_SD);
        discovery_ = std::make_unique<NetworkDiscovery>(nullptr, timing());
        discovery_->Start(&sink_);
        for (int i = 0; i < 500 && fake_.liveRefs(kBrowse) == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(discovery_->backend(), NetworkDiscovery::Backend::kBonjour);
        ASSERT_EQ(fake_.liveRefs(kBrowse), 1);
    }
    void TearDown() override {
        discovery_.reset();
        if (fake_.module) {
            EXPECT_EQ(fake_.liveRefs(kBrowse) + fake_.liveRefs(kResolve) + fake_.liveRefs(kAddress), 0)
                << "references left after the end";
            fake_.setAddressStartError(0);
        }
        platform::bonjour::useLibraryForTesting(nullptr);
    }
    void announce(int service, std::uint32_t flags = platform::bonjour::kFlagsAdd) {
        ASSERT_EQ(fake_.browseReply(flags, serviceName(service).c_str()), 1);
        ASSERT_TRUE(fake_.waitDelivered(kDeliveryWaitMs));
    }
    void resolveReply(int service, std::int32_t error, const char* full, const char* host) {
        ASSERT_EQ(fake_.resolveReply(serviceName(service).c_str(), error, full, host, htons(4699)), 1);
        ASSERT_TRUE(fake_.waitDelivered(kDeliveryWaitMs));
    }

    // Long enough that no resolve runs out of time unless a test wants it to.
    virtual BonjourBackend::Timing timing() const { return {30.0, 0.05, kAttempts}; }
    static constexpr int kAttempts = 3;

    int resolvesStarted(int service) { return fake_.resolvesStarted(serviceName(service).c_str()); }
    // Resolves started for the service once they are `expected` (or what
    // they are after a few seconds).
    int resolvesStartedSettled(int service, int expected) {
        for (int i = 0; i < 500 && resolvesStarted(service) != expected; ++i) std::this_thread::sleep_for(10ms);
        return resolvesStarted(service);
    }

    // The live references of a kind once they are `expected` (or what they
    // are after a few seconds): a reference released by its own callback
    // goes just after the delivery returns.
    int liveRefsSettled(int kind, int expected) {
        for (int i = 0; i < 500 && fake_.liveRefs(kind) != expected; ++i) std::this_thread::sleep_for(10ms);
        return fake_.liveRefs(kind);
    }

    FakeLibrary fake_;
    test::TempConfigHome config_;
    test::RecordingNetworkSink sink_;
    std::unique_ptr<NetworkDiscovery> discovery_;
};

TEST_F(BonjourBackendTest, AServiceAnnouncedAgainAndAgainHasOneResolve) {
    for (int i = 0; i < 20; ++i) announce(1, i % 2 ? 0 : platform::bonjour::kFlagsAdd);  // adds and withdrawals
    EXPECT_EQ(fake_.liveRefs(kResolve), 1);
    announce(2);
    EXPECT_EQ(fake_.liveRefs(kResolve), 2);
}

TEST_F(BonjourBackendTest, AnAnsweredResolveReportsOnceAndReleasesItsReferences) {
    announce(3);
    const std::string full = fullName(3);
    resolveReply(3, 0, full.c_str(), "phone-3.local.");
    ASSERT_EQ(fake_.liveRefs(kAddress), 1);
    const sockaddr_in address = phoneAddress(3);
    ASSERT_EQ(fake_.addressReply("phone-3.local.", 0, &address, sizeof address), 1);
    ASSERT_TRUE(fake_.waitDelivered(kDeliveryWaitMs));
    ASSERT_EQ(sink_.reports().size(), 1u);
    EXPECT_EQ(sink_.reports()[0].address, SocketAddress::ipv4(10, 0, 0, 3, 4699));
    EXPECT_EQ(liveRefsSettled(kResolve, 0), 0);
    EXPECT_EQ(liveRefsSettled(kAddress, 0), 0);
    // Announced again later, the service is resolved again.
    announce(3);
    EXPECT_EQ(fake_.liveRefs(kResolve), 1);
}

// Every way a resolve can end without an address releases it; what may go
// better another time is tried again, a few times, then given up.
TEST_F(BonjourBackendTest, AResolveThatFailsIsReleasedAndTriedAgain) {
    struct Case {
        const char* what;
        std::int32_t error;
        bool shortName, noHost, lookupFails, lookupError;
        int tries;  // resolves the service gets in all
    };
    const Case cases[] = {
        {"resolve error", kNoSuchName, false, false, false, false, kAttempts},
        {"name too short for an id", 0, true, false, false, false, 1},
        {"no host", 0, false, true, false, false, kAttempts},
        {"lookup does not start", 0, false, false, true, false, kAttempts},
        {"lookup answers an error", 0, false, false, false, true, kAttempts},
    };
    int service = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++service;
        fake_.setAddressStartError(c.lookupFails ? kNoSuchName : 0);
        announce(service);
        const std::string full = c.shortName ? "short._lumoxwebcam._tcp.local." : fullName(service);
        const std::string host = "phone-" + std::to_string(service) + ".local.";
        for (int attempt = 1; attempt <= c.tries; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_EQ(resolvesStartedSettled(service, attempt), attempt);
            ASSERT_EQ(liveRefsSettled(kResolve, 1), 1);
            resolveReply(service, c.error, full.c_str(), c.noHost ? nullptr : host.c_str());
            if (c.lookupError) {
                ASSERT_EQ(liveRefsSettled(kAddress, 1), 1);
                ASSERT_EQ(fake_.addressReply(host.c_str(), kNoSuchName, "", 0), 1);
                ASSERT_TRUE(fake_.waitDelivered(kDeliveryWaitMs));
            }
        }
        EXPECT_EQ(liveRefsSettled(kResolve, 0), 0);
        EXPECT_EQ(liveRefsSettled(kAddress, 0), 0);
        // Given up: no further try comes after a few retry delays.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(resolvesStarted(service), c.tries);
        EXPECT_EQ(fake_.liveRefs(kResolve), 0);
    }
    EXPECT_TRUE(sink_.reports().empty());
}

// A resolve that is tried again and then answers reports the phone.
TEST_F(BonjourBackendTest, AResolveTriedAgainReportsThePhone) {
    announce(30);
    resolveReply(30, kNoSuchName, nullptr, nullptr);
    ASSERT_EQ(resolvesStartedSettled(30, 2), 2);
    ASSERT_EQ(liveRefsSettled(kResolve, 1), 1);
    const std::string full = fullName(30);
    resolveReply(30, 0, full.c_str(), "phone-30.local.");
    ASSERT_EQ(liveRefsSettled(kAddress, 1), 1);
    const sockaddr_in address = phoneAddress(30);
    ASSERT_EQ(fake_.addressReply("phone-30.local.", 0, &address, sizeof address), 1);
    ASSERT_TRUE(fake_.waitDelivered(kDeliveryWaitMs));
    ASSERT_EQ(sink_.reports().size(), 1u);
    EXPECT_EQ(sink_.reports()[0].address, SocketAddress::ipv4(10, 0, 0, 30, 4699));
    EXPECT_EQ(liveRefsSettled(kResolve, 0), 0);
}

// Resolves that never answer run out of time quickly here.
class BonjourBackendTimeoutTest : public BonjourBackendTest {
protected:
    BonjourBackend::Timing timing() const override { return {0.3, 0.05, 2}; }
};

TEST_F(BonjourBackendTimeoutTest, RunningResolvesAreCappedAndOnesNeverAnsweredAreTriedAgainThenGivenUp) {
    constexpr int kFirst = 100, kServices = int(BonjourBackend::kMaxResolves) + 4;
    for (int service = kFirst; service < kFirst + kServices; ++service) announce(service);
    // The first ones started at once, and never more than the cap run. (How
    // many still run depends on how long the announcing took: these resolves
    // run out of time after 0.3 s, and a loaded machine takes that long.)
    EXPECT_LE(fake_.liveRefs(kResolve), int(BonjourBackend::kMaxResolves));
    for (int service = kFirst; service < kFirst + int(BonjourBackend::kMaxResolves); ++service)
        EXPECT_GE(resolvesStarted(service), 1) << service;

    // Those that waited for a free resolve get theirs, every service gets its
    // second try, never more than the cap run at once, and then all are given up.
    bool givenUp = false;
    int mostAtOnce = 0;
    for (int attempt = 0; attempt < 300 && !givenUp; ++attempt) {
        std::this_thread::sleep_for(20ms);
        const int live = fake_.liveRefs(kResolve);
        mostAtOnce = std::max(mostAtOnce, live);
        givenUp = live == 0 && resolvesStarted(kFirst + kServices - 1) == 2;
    }
    ASSERT_TRUE(givenUp) << "resolves that never answer are kept for good";
    EXPECT_LE(mostAtOnce, int(BonjourBackend::kMaxResolves));
    for (int service = kFirst; service < kFirst + kServices; ++service)
        EXPECT_EQ(resolvesStarted(service), 2) << service;
    announce(200);
    EXPECT_EQ(fake_.liveRefs(kResolve), 1);
}

}  // namespace
}  // namespace lumox
