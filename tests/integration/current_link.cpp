// The instance's current link against its links' own threads: a hello or a
// notice that arrives while the phone is released, a link that fails before
// the connection attempt has returned, and the requests and statuses that the
// host and control threads send while a hello is being handled. Each race is
// driven to its chosen point by a link double, not by timing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "core_fixture.h"
#include "discovery/usbmux_route.h"
#include "failing_allocations.h"
#include "phone_ids.h"
#include "recording_link.h"
#include "scripted_link.h"
#include "stored_failure.h"
#include "test_core.h"

namespace lumox {
namespace {

using test::ScriptedLink;

constexpr std::uint8_t kFormatRequest = 0x0B;
constexpr std::uint8_t kInstanceStatus = 0x1A;

using CurrentLinkTest = test::CoreFixture;

// A hello (or any message) still in flight on a link that the instance is
// taking down must not make that link current again: the link is freed right
// after, and the next camera control would be sent through freed memory.
TEST_F(CurrentLinkTest, MessagesFromALinkBeingReleasedAreIgnored) {
    ScriptedLink& link = connect(test::phoneId(1));
    link.post(test::helloMessage(false));
    link.waitHandled();
    core.buttonEvent(7, 1);
    EXPECT_FALSE(link.sentOfType(0x10).empty());  // current: the control went out

    auto notice = test::phoneMessage(0x10, 12);
    link.postOnDestruction(test::helloMessage(false));
    link.postOnDestruction(notice);
    core.releasePhone();  // destroys the link, which delivers both first

    EXPECT_FALSE(core.hasCurrentLink());
    EXPECT_EQ(notifier.notices.load(), 0);
    core.buttonEvent(7, 1);  // must not reach the freed link
    core.focus(0.5f, 0.5f, 1);
}

// A link that fails on its own thread before the connection attempt returns
// leaves the instance without a phone, not with one that no link serves.
TEST_F(CurrentLinkTest, ALinkThatFailsBeforeConnectReturnsLeavesNoPhone) {
    // A port that completes connections and then stays silent.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    const PhoneId id = test::phoneId(2);
    const SocketAddress peer = SocketAddress::ipv4(127, 0, 0, 1, ntohs(address.sin_port));
    registry.addNetworkPhone(id, 2, "quick", peer.native(), peer.portNetworkOrder());

    // The failure is reported while the attempt is under way (as soon as the
    // phone is marked connecting), which is the earliest a link thread can.
    bool failed = false;
    core.onState = [&](const PhoneId& which, std::int32_t state) {
        if (state != 2 || failed) return;
        failed = true;
        test::RecordingLink failing(which);
        core.OnLinkFailed(failing);
    };
    core.selectPhone(id);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(core.currentPhoneId().isZero());
    core.Stop();
    ::close(listener);
}

std::uint32_t codecOf(const ScriptedLink::Bytes& request) { return wire::loadU32(request.data() + 8); }
std::uint32_t inUseOf(const ScriptedLink::Bytes& status) { return wire::loadU32(status.data() + 12); }

// While a hello is being handled, the host sets a format and the control thread
// reports the in-use state. The new link hears the format request of its own
// hello first and only (for its own codec), and the last status it hears is
// the state the instance believes it sent.
TEST_F(CurrentLinkTest, RequestsAndStatusesFollowTheHelloOfTheirLink) {
    ScriptedLink& first = connect(test::phoneId(3));
    first.post(test::helloMessage(true));
    first.waitHandled();
    const auto firstRequests = first.sentOfType(kFormatRequest);
    ASSERT_EQ(firstRequests.size(), 1u);
    const bool firstWasHevc = codecOf(firstRequests[0]) == msg::kCodecHevc;
    core.releasePhone();

    ScriptedLink& second = connect(test::phoneId(4));
    notifier.onChooseFormat = [this] {
        core.setVideoFormat(0);
        core.reportInUseState();
    };
    second.post(test::helloMessage(false));
    second.waitHandled();
    notifier.onChooseFormat = nullptr;
    core.reportInUseState();  // the control thread's next cycle

    std::vector<std::uint8_t> types;
    for (const auto& m : second.sent()) types.push_back(m[3]);
    // Version reply, the hello's request, "just connected", then the real state.
    EXPECT_EQ(types, (std::vector<std::uint8_t>{0x11, kFormatRequest, kInstanceStatus, kInstanceStatus}));
    const auto requests = second.sentOfType(kFormatRequest);
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(codecOf(request), msg::kCodecH264);
    if (!firstWasHevc) std::printf("no HEVC decoder here: the codecs of both hellos were the same\n");
    const auto statuses = second.sentOfType(kInstanceStatus);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(inUseOf(statuses.front()), 0u);  // "just connected" comes first
    EXPECT_EQ(inUseOf(statuses.back()), 1u);   // no application reads the camera
}

// A hello identical to the one before changes nothing: no second menu, no
// second format request, the decoder is not rebuilt.
TEST_F(CurrentLinkTest, AnIdenticalHelloChangesNothing) {
    ScriptedLink& link = connect(test::phoneId(3));
    int menus = 0;
    notifier.onChooseFormat = [&] { ++menus; };
    link.post(test::helloMessage(false));
    link.post(test::helloMessage(false));
    link.waitHandled();
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(link.sentOfType(kFormatRequest).size(), 1u);
    link.post(test::helloMessage(true));  // another hello is acted upon
    link.waitHandled();
    notifier.onChooseFormat = nullptr;
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(link.sentOfType(kFormatRequest).size(), 2u);
    EXPECT_FALSE(link.closed());
}

// Hellos come back one every two seconds after a small allowance; a phone
// that sends them faster is flooding and its connection ends.
TEST_F(CurrentLinkTest, AFloodOfHellosEndsTheConnection) {
    ScriptedLink& link = connect(test::phoneId(4));
    int menus = 0;
    notifier.onChooseFormat = [&] { ++menus; };
    for (int i = 0; i < 1000; ++i) link.post(test::helloMessage(i % 2 == 0));
    link.waitHandled();
    notifier.onChooseFormat = nullptr;
    EXPECT_TRUE(link.closed());
    EXPECT_LE(menus, 9);
    EXPECT_EQ(test::storedFailure(), "we:qc:248");
}

// A network phone with a record, as discovery leaves it.
PhoneId recordedPhone(PhoneRegistry& registry, std::uint8_t seed) {
    const PhoneId id = test::phoneId(seed);
    const SocketAddress peer = SocketAddress::ipv4(127, 0, 0, 1, 9);
    registry.addNetworkPhone(id, 2, "ordered", peer.native(), peer.portNetworkOrder());
    return id;
}

// A failed link: its state 1 reaches the host before the reconnect it causes
// can report "connecting". The reconnect is the control thread's: here a
// thread that sets state 2 while the failure is being reported, and that
// must wait until the report is done.
TEST_F(CurrentLinkTest, AFailureIsReportedBeforeTheReconnectItCauses) {
    const PhoneId id = recordedPhone(registry, 5);
    ScriptedLink& link = connect(id);
    link.post(test::helloMessage(false));
    link.waitHandled();
    while (core.queue_.take()) {}
    std::thread reconnect;
    std::promise<void> reconnectReported;
    auto reported = reconnectReported.get_future();
    core.onState = [&](const PhoneId&, std::int32_t state) {
        if (state == 2) {
            reconnectReported.set_value();
            return;
        }
        if (state != 1 || reconnect.joinable()) return;
        reconnect = std::thread([&] { core.SetPhoneState(link, PhoneState::kConnecting); });
        // Had the reconnect not to wait, it would report here, ahead of 1.
        EXPECT_EQ(reported.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "a reconnect was reported before the failure that caused it";
    };
    core.OnLinkFailed(link);
    reconnect.join();
    core.onState = nullptr;
    EXPECT_GE(core.queue_.size(), 1u);  // the instance queued its reconnect
    const auto states = core.states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], 1);
    EXPECT_EQ(states.back(), 2);
}

// States set on two threads at once (a link thread reporting its failure and
// the control thread connecting again) reach the host in the order they were
// set: the second waits until the first has been reported.
TEST_F(CurrentLinkTest, StatesSetOnTwoThreadsAreReportedInTheOrderSet) {
    const PhoneId id = recordedPhone(registry, 6);
    std::mutex mutex;
    std::condition_variable changed;
    bool reconnectStarted = false;
    std::thread control;
    core.onState = [&](const PhoneId& which, std::int32_t state) {
        if (state != 1 || control.joinable()) return;
        // The failure is set and being reported: the control thread connects
        // again now.
        control = std::thread([&, which] {
            {
                std::lock_guard lock(mutex);
                reconnectStarted = true;
            }
            changed.notify_all();
            NamingLink naming(which);
            core.SetPhoneState(naming, PhoneState::kConnecting);
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reconnectStarted; });
    };
    test::RecordingLink failing(id);
    core.SetPhoneState(failing, PhoneState::kFailed);
    ASSERT_TRUE(control.joinable());
    control.join();
    core.onState = nullptr;
    EXPECT_EQ(core.states(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(registry.phoneState(id), PhoneState::kConnecting);
}

// A host whose status callback is slow holds up no engine thread: while the
// callback for the failure blocks, another thread sets "connecting" and goes
// on at once; the host still hears 1, then 2.
TEST_F(CurrentLinkTest, ASlowStatusCallbackHoldsUpNoThreadThatSetsAState) {
    const PhoneId id = recordedPhone(registry, 7);
    std::latch inCallback{1};
    std::latch releaseCallback{1};
    core.onState = [&](const PhoneId&, std::int32_t state) {
        if (state != 1) return;
        inCallback.count_down();
        releaseCallback.wait();
    };
    test::RecordingLink failing(id);
    std::thread link([&] { core.SetPhoneState(failing, PhoneState::kFailed); });
    inCallback.wait();

    std::promise<void> setDone;
    auto done = setDone.get_future();
    std::thread control([&] {
        NamingLink naming(id);
        core.SetPhoneState(naming, PhoneState::kConnecting);
        setDone.set_value();
    });
    // Generous: the set takes microseconds unless it waits for the callback.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "setting a state waited for the host's callback";
    EXPECT_EQ(registry.phoneState(id), PhoneState::kConnecting);
    releaseCallback.count_down();
    link.join();
    control.join();
    core.onState = nullptr;
    EXPECT_EQ(core.states(), (std::vector<std::int32_t>{1, 2}));
}

// While the host sits in its status callback, the reports of the states set
// meanwhile wait in a bounded queue; beyond it the latest replaces the last
// one queued, so the host hears a bounded number of reports, ending with the
// state the phone is in.
TEST_F(CurrentLinkTest, ReportsWaitingForASlowHostAreBoundedAndEndWithTheLatest) {
    const PhoneId id = recordedPhone(registry, 8);
    std::latch inCallback{1};
    std::latch releaseCallback{1};
    bool first = true;
    core.onState = [&](const PhoneId&, std::int32_t) {
        if (!first) return;
        first = false;
        inCallback.count_down();
        releaseCallback.wait();
    };
    NamingLink naming(id);
    std::thread link([&] { core.SetPhoneState(naming, PhoneState::kConnecting); });
    inCallback.wait();
    constexpr int kSets = 1000;
    for (int i = 0; i < kSets; ++i)
        core.SetPhoneState(naming, i % 2 == 0 ? PhoneState::kStreaming : PhoneState::kPasscodeRequested);
    releaseCallback.count_down();
    link.join();
    core.onState = nullptr;
    const auto states = core.states();
    EXPECT_LE(states.size(), 1 + PhoneStates::kQueuedReports);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), 2);
    EXPECT_EQ(states.back(), 4);  // the last set
    EXPECT_EQ(registry.phoneState(id), PhoneState::kPasscodeRequested);
}

// A StreamStop lets the link go: a phone that goes on alternating
// StreamActive and StreamStop on it makes no further status callbacks.
TEST_F(CurrentLinkTest, StreamMessagesAfterAStreamStopChangeNoState) {
    const PhoneId id = recordedPhone(registry, 9);
    ScriptedLink& link = connect(id);
    link.post(test::helloMessage(false));
    link.post(test::phoneMessage(0x05, 4));  // StreamActive
    link.waitHandled();
    EXPECT_EQ(core.states(), (std::vector<std::int32_t>{3}));
    for (int i = 0; i < 1000; ++i) {
        link.post(test::phoneMessage(0x02, 4));  // StreamStop
        link.post(test::phoneMessage(0x05, 4));
    }
    link.waitHandled();
    EXPECT_EQ(core.states(), (std::vector<std::int32_t>{3, 0}));
    EXPECT_FALSE(core.hasCurrentLink());
    // The same hello again makes the link current again: it streams anew.
    link.post(test::helloMessage(false));
    link.post(test::phoneMessage(0x05, 4));
    link.waitHandled();
    EXPECT_TRUE(core.hasCurrentLink());
    EXPECT_EQ(core.states(), (std::vector<std::int32_t>{3, 0, 3}));
}

}  // namespace
}  // namespace lumox
