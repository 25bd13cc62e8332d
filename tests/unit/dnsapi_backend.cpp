// The system DNS-SD back end, driven through an injected function table that
// stands in for the Windows DNS service functions: the browse request, the
// record walk, pending resolves, instance handling and the re-browse rule.
#include "discovery/dnsapi_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_clock.h"
#include "discovery/network_discovery.h"
#include "network_namespace.h"
#include "bonjour_library.h"
#include "platform/dnssd.h"
#include "recording_network_sink.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
namespace dnsapi = platform::dnsapi;

// Written once before the tests run and read by each SetUp. While it is empty the private network
// is in place; otherwise it holds the reason for skipping.
std::string namespaceProblem;

// Googletest runs this once before the first test. A machine that does not allow the namespace
// only notes the reason here, so the tests are skipped and do not fail.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        // No Bonjour (so the system back end is chosen) and no beacon
        // sockets beyond loopback, which takes none.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumox-test-bus", 1);
        std::string why;
        if (!test::enterPrivateNetworkNamespace(why)) namespaceProblem = why;
    }
};
// Registered during static initialization, before the tests are run. Googletest takes ownership of
// the object, so nothing here deletes it.
[[maybe_unused]] auto* const privateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// What the fake system service saw and what it answers.
struct FakeSystem {
    // Guards the members below against the discovery's threads and the threads that play the
    // system.
    std::mutex mutex;
    std::vector<dnsapi::BrowseRequest> browses;
    std::vector<void*> browseCancels;  // the cancel record's content at each cancel
    struct Resolve {
        // A copy of the text, because the request holds only a pointer to it, which need not
        // outlive the call.
        std::u16string name;
        dnsapi::ResolveRequest request;
        // Kept as a pointer: its address identifies the resolve when a cancel arrives.
        dnsapi::Cancel* cancel;
    };
    std::vector<Resolve> resolves;
    std::vector<dnsapi::Record*> freedLists;
    std::vector<dnsapi::Instance*> freedInstances;
    // What each resolve start returns. Any other value than this one means the resolve did not
    // start and will not complete.
    std::uint32_t resolveAnswer = dnsapi::kRequestPending;
    std::vector<void*> resolveCancels;  // the cancel record's content at each cancel
    // Completes a cancelled resolve with ERROR_CANCELLED on a thread of its
    // own, as the system does.
    bool completeOnCancel = false;
    std::vector<std::thread> completions;
    // Holds the next resolve start inside the system until released.
    bool holdResolve = false;
    // Shared by the three flags below, so waiters must test their own flag after each wake.
    std::condition_variable latch;
    bool resolveEntered = false, resolveReleased = false, browseCancelled = false;
    bool versionKnown = true;
    std::uint32_t major = 10, build = 22631;
    int browseCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return int(browses.size());
    }
};
// The table's functions capture nothing, so they reach the current test's state through this
// pointer. It is set in SetUp and cleared only when no discovery or completion thread can use it
// any more.
FakeSystem* fake = nullptr;

// Builds a complete table whose functions only record their arguments and return set answers.
// Nothing completes by itself: the tests deliver the answers, or a cancel does when
// completeOnCancel is set.
dnsapi::FunctionTable fakeTable() {
    dnsapi::FunctionTable t;
    t.freeRecordList = [](dnsapi::Record* r) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->freedLists.push_back(r);
    };
    t.browse = [](const dnsapi::BrowseRequest* r, dnsapi::Cancel* c) -> std::uint32_t {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->browses.push_back(*r);
        // Fills in a handle that is recognizable later: the request was added just before, so the
        // first browse gets 0x1001, the second 0x1002. A cancel that passes any other record shows
        // up by its value.
        c->reserved = reinterpret_cast<void*>(std::uintptr_t(0x1000 + fake->browses.size()));
        return dnsapi::kRequestPending;
    };
    t.browseCancel = [](dnsapi::Cancel* c) -> std::uint32_t {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->browseCancels.push_back(c->reserved);
        fake->browseCancelled = true;
        fake->latch.notify_all();
        return 0;
    };
    t.resolve = [](const dnsapi::ResolveRequest* r, dnsapi::Cancel* c) -> std::uint32_t {
        std::unique_lock<std::mutex> lock(fake->mutex);
        if (fake->holdResolve) {
            // Cleared at once so that only one start is held.
            fake->holdResolve = false;
            fake->resolveEntered = true;
            fake->latch.notify_all();
            // Waiting gives up the mutex, so the other functions, the browse cancel among them,
            // can run while this start is held. The cancel record is filled in only after the
            // release.
            fake->latch.wait(lock, [] { return fake->resolveReleased; });
        }
        fake->resolves.push_back({r->queryName, *r, c});
        c->reserved = reinterpret_cast<void*>(std::uintptr_t(0x2000 + fake->resolves.size()));
        return fake->resolveAnswer;
    };
    t.resolveCancel = [](dnsapi::Cancel* c) -> std::uint32_t {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->resolveCancels.push_back(c->reserved);
        // The resolve is found by the address of its cancel record. The request is copied for the
        // thread, since the list may only be read under the mutex and can move when it grows.
        // TearDown joins these threads.
        if (fake->completeOnCancel)
            for (const auto& r : fake->resolves)
                if (r.cancel == c) {
                    const dnsapi::ResolveRequest request = r.request;
                    fake->completions.emplace_back(
                        [request] { request.callback(dnsapi::kErrorCancelled, request.queryContext, nullptr); });
                }
        return 0;
    };
    t.freeInstance = [](dnsapi::Instance* i) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->freedInstances.push_back(i);
    };
    // A fixed error number, so that a failure record containing it shows where it came from.
    t.lastError = []() -> std::uint32_t { return 1460; };
    t.osVersion = [](std::uint32_t* major, std::uint32_t* build) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        *major = fake->major;
        *build = fake->build;
        return fake->versionKnown;
    };
    return t;
}

const char16_t kInstance[] = u"00112233445566778899aabbccddeeff._lumoxwebcam._tcp.local";

class DnsapiBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
        // With no such library to load, discovery falls to the system back end, which start() then
        // confirms.
        platform::bonjour::useLibraryForTesting("liblumox-absent-for-test.so");
        fake = &system_;
        table_ = fakeTable();
    }
    void TearDown() override {
        // The order matters. Destroying the discovery can still cancel resolves and so start
        // completion threads, which are joined next; only then may the pointer they go through be
        // cleared. After a skipped SetUp there is nothing to destroy or join, and this does no
        // harm.
        discovery_.reset();
        for (std::thread& t : system_.completions) t.join();
        platform::bonjour::useLibraryForTesting(nullptr);
        fake = nullptr;
    }
    void start() {
        discovery_ = std::make_unique<NetworkDiscovery>(&table_);
        discovery_->Start(&sink_);
        // The browse need not have started when Start returns, so this polls for up to 5 seconds,
        // 500 times 10 ms.
        for (int i = 0; i < 500 && system_.browseCount() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(system_.browseCount(), 1);
        ASSERT_EQ(discovery_->backend(), NetworkDiscovery::Backend::kDnsapi);
    }
    // Delivers a browse answer as the system would, on a thread of its own.
    void deliverBrowse(std::uint32_t status, std::vector<dnsapi::Record>& records) {
        // Links the records into the list the system would hand over. The links point into the
        // vector, so it must not grow afterwards. Writing i + 1 < size keeps an empty vector from
        // wrapping around.
        for (std::size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
        dnsapi::BrowseRequest request;
        {
            // Only the copy is made under the lock. The callback starts resolves, which take the
            // same mutex, so calling it while holding the lock would deadlock.
            std::lock_guard<std::mutex> lock(system_.mutex);
            request = system_.browses.back();
        }
        // Joined at once, so the answer has been handled completely when this returns and the test
        // can look at the results.
        std::thread([&] {
            request.callback(status, request.queryContext, records.empty() ? nullptr : &records[0]);
        }).join();
    }
    // Completes one recorded resolve in the same way. The instance may be null, and the same
    // resolve can be completed twice to play a stray completion.
    void deliverResolve(const FakeSystem::Resolve& r, std::uint32_t status, dnsapi::Instance* instance) {
        std::thread([&] { r.request.callback(status, r.request.queryContext, instance); }).join();
    }

    test::TempConfigHome config_;
    FakeSystem system_;
    dnsapi::FunctionTable table_;
    test::RecordingNetworkSink sink_;
    std::unique_ptr<NetworkDiscovery> discovery_;
};

// The name has no instance part, so it asks for all phones of the service type. Version 1 and
// interface 0 are fixed parts of the request.
TEST_F(DnsapiBackendTest, BrowseStartsWithTheFixedRequest) {
    start();
    const dnsapi::BrowseRequest r = system_.browses[0];
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.interfaceIndex, 0u);
    EXPECT_EQ(std::u16string(r.queryName), u"_lumoxwebcam._tcp.local");
    EXPECT_NE(r.callback, nullptr);
    ASSERT_NE(r.queryContext, nullptr);
    EXPECT_EQ(static_cast<DnsapiBrowseContext*>(r.queryContext)->reserved, 0u);
}

// Taking away any one of these five leaves the discovery running but without a back end, and no
// browse is started. The other functions of the table are not covered by this rule.
TEST_F(DnsapiBackendTest, EachOfTheFiveEntryPointsIsNeeded) {
    using Strip = void (*)(dnsapi::FunctionTable&);
    const std::vector<Strip> strips = {
        [](dnsapi::FunctionTable& t) { t.freeRecordList = nullptr; },
        [](dnsapi::FunctionTable& t) { t.browse = nullptr; },
        [](dnsapi::FunctionTable& t) { t.browseCancel = nullptr; },
        [](dnsapi::FunctionTable& t) { t.resolve = nullptr; },
        [](dnsapi::FunctionTable& t) { t.resolveCancel = nullptr; },
    };
    for (std::size_t i = 0; i < strips.size(); ++i) {
        dnsapi::FunctionTable t = fakeTable();
        strips[i](t);
        NetworkDiscovery discovery(&t);
        discovery.Start(&sink_);
        // Gives a wrongly chosen back end time to start its browse, which the count after the loop
        // would show.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(discovery.running()) << i;
        EXPECT_EQ(discovery.backend(), NetworkDiscovery::Backend::kNone) << i;
        // Stops the discovery while the table it was given still exists.
        discovery.Start(nullptr);
    }
    EXPECT_EQ(system_.browseCount(), 0);
}

// An owner name is taken when its character at index 32 is a dot, that is, after an id of 32 hex
// digits. What follows the dot does not matter, and a shorter, empty or null name is passed over
// without ending the walk.
TEST_F(DnsapiBackendTest, RecordWalkTakesOwnerNamesWithADotAsThe33rdCharacter) {
    start();
    struct Case {
        const char16_t* name;
        bool taken;
    };
    const std::vector<Case> cases = {
        {kInstance, true},
        {u"0123456789abcdef0123456789abcdef.", true},                // exactly 33 characters
        {u"0123456789abcdef0123456789abcde._lumox.local", false},    // dot as the 32nd
        {u"0123456789abcdef0123456789abcdef0._lumox.local", false},  // dot as the 34th
        {u"0123456789abcdef0123456789abcdef", false},                // 32 characters, no dot
        {u"_lumoxwebcam._tcp.local", false},
        {u"", false},
        {nullptr, false},
        {u"ffeeddccbbaa99887766554433221100._lumoxwebcam._tcp.local", true},
    };
    std::vector<dnsapi::Record> records(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) records[i].name = cases[i].name;
    deliverBrowse(0, records);

    std::vector<std::u16string> expected;
    for (const Case& c : cases)
        if (c.taken) expected.push_back(c.name);
    // The resolves must come in the order of the records, with the refused names simply left out.
    ASSERT_EQ(system_.resolves.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = system_.resolves[i];
        EXPECT_EQ(r.name, expected[i]);
        EXPECT_EQ(r.request.version, 1u);
        EXPECT_EQ(r.request.interfaceIndex, 0u);
        // The pending record is both the cancel record and the query context.
        EXPECT_EQ(static_cast<void*>(r.cancel), r.request.queryContext);
    }
    // The fake answers that the resolves are pending and never completes them, so all three stay
    // listed.
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), expected.size());
    // The list is freed once, by its first record, and not record by record.
    ASSERT_EQ(system_.freedLists.size(), 1u);
    EXPECT_EQ(system_.freedLists[0], &records[0]);
    EXPECT_EQ(test::storedFailure(""), "");  // skipped names are not failures
}

// A cancelled browse is a normal end and leaves no failure, while 9003 does. Neither status stops
// the walk: each of the two answers starts a resolve, which makes two.
TEST_F(DnsapiBackendTest, BrowseStatusOtherThanSuccessOrCancelIsRecordedAndRecordsStillWalked) {
    start();
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    deliverBrowse(dnsapi::kErrorCancelled, records);
    EXPECT_EQ(test::storedFailure(""), "");
    deliverBrowse(9003, records);
    EXPECT_EQ(test::storedFailure(""), "we:mc:682");
    EXPECT_EQ(system_.resolves.size(), 2u);
}

TEST_F(DnsapiBackendTest, ResolveThatDoesNotStartIsRecordedWithTheLastError) {
    // Set before the start; 87 is simply a value other than pending.
    system_.resolveAnswer = 87;
    start();
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    deliverBrowse(0, records);
    // The record carries 1460 from lastError, not the 87 that the start returned.
    EXPECT_EQ(test::storedFailure(""), "we:mc.gle1460:700");
    // No completion follows a resolve that did not start: its record goes at once.
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
    discovery_->Start(nullptr);
    // With no pending record left, the stop has nothing to cancel.
    EXPECT_TRUE(system_.resolveCancels.empty());
}

// One completed resolve with two addresses becomes two reports with the same id and port, the IPv4
// address first. The id is the first 32 characters of the instance name.
TEST_F(DnsapiBackendTest, InstanceWithBothAddressesGivesTwoReportsIpv4First) {
    start();
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    deliverBrowse(0, records);
    ASSERT_EQ(system_.resolves.size(), 1u);

    const std::uint8_t ip4[4] = {10, 1, 2, 3};
    std::uint8_t ip6[16];
    inet_pton(AF_INET6, "fd00::5", ip6);
    dnsapi::Instance instance;
    instance.instanceName = kInstance;
    instance.ip4Address = ip4;
    instance.ip6Address = ip6;
    // The instance holds the port in host order, while the report's separate port field is in
    // network order, hence the htons below.
    instance.port = 4699;
    deliverResolve(system_.resolves[0], 0, &instance);

    const auto reports = sink_.reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_EQ(r.id.hex(), "00112233445566778899aabbccddeeff");
        // The DNS instance carries no kind or name for the phone, so each report has the fixed
        // kind 7 and an empty name.
        EXPECT_EQ(r.kind, 7);
        EXPECT_EQ(r.name, "");
        EXPECT_EQ(r.portNetworkOrder, htons(4699));
        EXPECT_EQ(r.address.port(), 4699);
    }
    EXPECT_EQ(reports[0].address.family(), AF_INET);
    EXPECT_EQ(reports[0].address, SocketAddress::ipv4(10, 1, 2, 3, 4699));
    EXPECT_EQ(reports[1].address.family(), AF_INET6);
    SocketAddress six;
    ASSERT_TRUE(SocketAddress::parse("fd00::5", 4699, six));
    EXPECT_EQ(reports[1].address, six);  // flow information and scope 0

    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
    // The instance is handed over with the completion and must be freed exactly once, even though
    // two reports were made from it.
    ASSERT_EQ(system_.freedInstances.size(), 1u);
    EXPECT_EQ(system_.freedInstances[0], &instance);
}

// Each completion takes one of the ways that lead to no report. Freeing depends only on an
// instance being there, not on the status or on whether the context is still known.
TEST_F(DnsapiBackendTest, CompletionsThatReportNothingStillFreeTheInstance) {
    start();
    // Three records with the same name start three resolves; repeated names are not merged.
    std::vector<dnsapi::Record> records(3, dnsapi::Record{});
    for (auto& r : records) r.name = kInstance;
    deliverBrowse(0, records);
    ASSERT_EQ(system_.resolves.size(), 3u);
    const std::uint8_t ip4[4] = {10, 9, 9, 9};

    // A short instance name is a failure; a failed status reports nothing;
    // a context that is not listed (already completed) changes nothing.
    dnsapi::Instance shortName;
    // One character short of a full id, so no phone id can be read from it.
    shortName.instanceName = u"0123456789abcdef0123456789abcde";  // 31
    shortName.ip4Address = ip4;
    deliverResolve(system_.resolves[0], 0, &shortName);
    EXPECT_EQ(test::storedFailure(""), "we:mc:564");

    dnsapi::Instance failed;
    failed.instanceName = kInstance;
    failed.ip4Address = ip4;
    // The name and address are good here, so only the failed status keeps them from being
    // reported.
    deliverResolve(system_.resolves[1], 1460, &failed);

    dnsapi::Instance again;
    again.instanceName = kInstance;
    again.ip4Address = ip4;
    // The second completion for this resolve: its pending record went with the first, so a good
    // instance is not reported either, but it is freed.
    deliverResolve(system_.resolves[1], 0, &again);

    deliverResolve(system_.resolves[2], 0, nullptr);

    EXPECT_TRUE(sink_.reports().empty());
    // One each for the short name, the failed status and the repeated completion; the last
    // completion brought no instance.
    EXPECT_EQ(system_.freedInstances.size(), 3u);
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
}

// completeOnCancel stays off, so the cancelled resolve never completes and the stop has to run
// into its time limit.
TEST_F(DnsapiBackendTest, StopWaitsForPendingResolvesAtMostAboutTwoSecondsAndIgnoresLateCompletions) {
    start();
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    deliverBrowse(0, records);
    ASSERT_EQ(DnsapiBackend::pendingResolveCount(), 1u);

    const double before = ProcessClock::now();
    discovery_->Start(nullptr);
    const double took = ProcessClock::now() - before;
    EXPECT_FALSE(discovery_->running());
    // The lower bound sits just under two seconds to allow for timing, and the upper one is wide
    // enough for a slow machine.
    EXPECT_GE(took, 1.9);   // the drain waited for the resolve
    EXPECT_LT(took, 10.0);  // and then gave up on it
    // The stop takes the record off the list itself, so the late completion below carries a
    // context that is no longer listed.
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
    // The browse was cancelled with the record its start filled in.
    ASSERT_FALSE(system_.browseCancels.empty());
    // 0x1001 is what the fake wrote at the first browse start, so this is the same cancel record
    // and not a fresh one.
    EXPECT_EQ(system_.browseCancels.back(), reinterpret_cast<void*>(0x1001));

    dnsapi::Instance late;
    late.instanceName = kInstance;
    const std::uint8_t ip4[4] = {10, 0, 0, 1};
    late.ip4Address = ip4;
    deliverResolve(system_.resolves[0], 0, &late);
    EXPECT_TRUE(sink_.reports().empty());
    EXPECT_EQ(system_.freedInstances.size(), 1u);
}

// The two starts were given 0x2001 and 0x2002, and the stop must cancel both, in the order they
// were started.
TEST_F(DnsapiBackendTest, StopCancelsEveryPendingResolveWithTheRecordItsStartFilledIn) {
    system_.completeOnCancel = true;
    start();
    std::vector<dnsapi::Record> records(2);
    records[0].name = kInstance;
    records[1].name = u"ffeeddccbbaa99887766554433221100._lumoxwebcam._tcp.local";
    deliverBrowse(0, records);
    ASSERT_EQ(DnsapiBackend::pendingResolveCount(), 2u);

    discovery_->Start(nullptr);
    EXPECT_EQ(system_.resolveCancels,
              (std::vector<void*>{reinterpret_cast<void*>(0x2001), reinterpret_cast<void*>(0x2002)}));
    // The cancelled resolves completed, and their records went with them.
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
    // A completion with the cancelled status and no instance leads to no report.
    EXPECT_TRUE(sink_.reports().empty());
}

// A browse answer that the system is still delivering when the stop begins:
// the stop waits for it, then cancels the resolve it started, whose cancel
// record was not yet filled in when the stop began.
TEST_F(DnsapiBackendTest, ABrowseAnswerInFlightAtStopHasItsResolveCancelled) {
    system_.completeOnCancel = true;
    start();
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    dnsapi::BrowseRequest request;
    {
        std::lock_guard<std::mutex> lock(system_.mutex);
        request = system_.browses.back();
        // Set under the mutex before the answer is delivered, so the resolve that this answer
        // starts is the one that is held.
        system_.holdResolve = true;
    }
    std::thread systemThread([&] { request.callback(0, request.queryContext, &records[0]); });
    {
        std::unique_lock<std::mutex> lock(system_.mutex);
        // Makes sure the answer is inside the resolve start before the stop begins; otherwise the
        // test could pass without the overlap it is about.
        system_.latch.wait(lock, [&] { return system_.resolveEntered; });
    }
    // The stop blocks until the answer is through, so it needs its own thread while this one
    // releases the resolve.
    std::thread stopper([&] { discovery_->Start(nullptr); });
    {
        std::unique_lock<std::mutex> lock(system_.mutex);
        // The browse cancel shows that the stop is under way. Releasing the resolve earlier would
        // let its start finish before the stop.
        system_.latch.wait(lock, [&] { return system_.browseCancelled; });
        system_.resolveReleased = true;
        system_.latch.notify_all();
    }
    systemThread.join();
    stopper.join();
    // The value 0x2001 is written only after the release, so finding it proves that the cancel
    // came after the start had returned its handle.
    EXPECT_EQ(system_.resolveCancels, std::vector<void*>{reinterpret_cast<void*>(0x2001)});
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
}

// A browse answer the system delivers after the stop starts nothing: a
// resolve started then would complete into an owner that has gone.
TEST_F(DnsapiBackendTest, ABrowseAnswerAfterStopStartsNoResolve) {
    start();
    // deliverBrowse uses the last recorded request, so the callback below runs with the context of
    // a browse that is already stopped and must cope with that.
    discovery_->Start(nullptr);
    std::vector<dnsapi::Record> records(1);
    records[0].name = kInstance;
    deliverBrowse(0, records);
    EXPECT_TRUE(system_.resolves.empty());
    // No resolve was started, so none may be listed as pending either.
    EXPECT_EQ(DnsapiBackend::pendingResolveCount(), 0u);
    ASSERT_EQ(system_.freedLists.size(), 1u);  // the answer's records are still freed
}

TEST_F(DnsapiBackendTest, OnWindows10Before21996TheBrowseRestartsAfterEightSeconds) {
    // A build below 21996, set before the start so that it is in place whenever the discovery asks
    // for it.
    system_.build = 19045;
    start();
    EXPECT_EQ(discovery_->rebrowseBudget(), 10);
    // Waits for up to 12 seconds, which leaves some slack beyond the eight.
    for (int i = 0; i < 120 && system_.browseCount() < 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(system_.browseCount(), 2);
    // Each restart uses up one of the budget of 10.
    EXPECT_EQ(discovery_->rebrowseBudget(), 9);
    // The old browse was cancelled before the new one started.
    ASSERT_EQ(system_.browseCancels.size(), 1u);
    // The handle of the first browse, not the 0x1002 that the second was given.
    EXPECT_EQ(system_.browseCancels[0], reinterpret_cast<void*>(0x1001));
    {
        std::lock_guard<std::mutex> lock(system_.mutex);
        EXPECT_EQ(std::u16string(system_.browses[1].queryName), u"_lumoxwebcam._tcp.local");
    }
    // A refresh asked for from outside fills the budget up again, from 9 to 10.
    discovery_->RefreshBrowsing();
    EXPECT_EQ(discovery_->rebrowseBudget(), 10);
}

TEST_F(DnsapiBackendTest, OnLaterBuildsTheBrowseIsNeverRestarted) {
    // The first build to which the restart rule no longer applies.
    system_.build = 21996;
    start();
    // Longer than the eight seconds after which an older build would have restarted, so a second
    // browse would have been seen by now.
    std::this_thread::sleep_for(9500ms);
    EXPECT_EQ(system_.browseCount(), 1);
    EXPECT_EQ(discovery_->rebrowseBudget(), 10);
}

}  // namespace
}  // namespace lumox
