// The usbmuxd watcher and link with the real libusbmuxd against a usbmuxd
// double (tests/support/fake_usbmuxd) that relays device ports to TCP ports
// served by the test, standing in for the phone app.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "discovery/usbmux_route.h"
#include "discovery/usbmux_devices.h"
#include "discovery/usbmux_link.h"
#include "discovery/usbmux_watcher.h"
#include "event_log.h"
#include "eventually.h"
#include "failing_allocations.h"
#include "fake_usbmuxd.h"
#include "network_namespace.h"
#include "phone_ids.h"
#include "phone_process.h"
#include "stored_failure.h"
#include "temp_config.h"
#include "thread_starts_fail.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using Connection = test::FakeUsbmuxd::Connection;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

std::vector<std::uint8_t> phoneInfo(const PhoneId& id, std::uint16_t kind) {
    wire::Writer w(280);
    w.u32(makeHeader(1, 280));
    for (std::uint8_t b : id.bytes) w.u8(b);
    w.u16(kind);
    w.u16(0);
    for (std::size_t i = 0; i < 256; ++i) w.u8(i < 5 ? std::uint8_t("Phone"[i]) : 0);
    return {w.data(), w.data() + w.size()};
}

// A message of `length` bytes (header included) whose payload counts up.
std::vector<std::uint8_t> message(std::uint32_t type, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(std::max<std::uint32_t>(length, 4));
    wire::storeU32(bytes.data(), makeHeader(type, length));
    for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + type);
    return bytes;
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

int listenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::listen(fd, 8);
    return fd;
}

// A phone's information port: answers the n-th connection with the n-th
// configured block (the last one for every later connection), then closes.
class InfoPort {
public:
    explicit InfoPort(std::vector<std::vector<std::uint8_t>> answers) : answers_(std::move(answers)) {
        listener_ = listenLoopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                const std::size_t n = connections_.fetch_add(1);
                const auto& answer = answers_[std::min(n, answers_.size() - 1)];
                sendAll(client, answer.data(), answer.size());
                std::this_thread::sleep_for(300ms);
                ::close(client);
            }
        });
    }
    ~InfoPort() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_.load(); }

private:
    std::vector<std::vector<std::uint8_t>> answers_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

// A phone's control port: the test takes each accepted connection and plays
// the phone on it.
class ControlPort {
public:
    ControlPort() {
        listener_ = listenLoopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                std::lock_guard lock(mutex_);
                accepted_.push_back(client);
                changed_.notify_all();
            }
        });
    }
    ~ControlPort() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        for (int fd : accepted_) ::close(fd);
        for (int fd : taken_) ::close(fd);
    }
    std::uint16_t port() const { return port_; }
    // The next accepted connection (owned by this object), or -1.
    int take(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !accepted_.empty(); })) return -1;
        const int fd = accepted_.front();
        accepted_.pop_front();
        taken_.push_back(fd);
        return fd;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> accepted_;
    std::vector<int> taken_;
};

struct SinkEvent {
    bool added;
    PhoneId id;
    std::int32_t kind;
    std::uint32_t handle;
    bool viaUsb;
    std::string name;
};

class RecordingUsbmuxSink : public UsbmuxPhoneSink {
public:
    void OnUsbmuxPhoneAdded(const PhoneId& id, std::int32_t kind, std::uint32_t handle, bool viaUsb,
                            const char* name) override {
        if (throwsLeft.fetch_sub(1) > 0) throw std::bad_alloc();
        log_.push({true, id, kind, handle, viaUsb, name});
    }
    void OnUsbmuxPhoneRemoved(std::uint32_t handle) override { log_.push({false, PhoneId{}, 0, handle, false, ""}); }

    // The next event, waiting up to `timeout`; false when none came.
    bool next(SinkEvent& event, std::chrono::milliseconds timeout = 10s) { return log_.next(event, timeout); }
    // Skips to the next event of this kind and handle.
    bool nextFor(bool added, std::uint32_t handle, SinkEvent& event, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms || !next(event, left)) return false;
            if (event.added == added && event.handle == handle) return true;
        }
    }
    std::vector<SinkEvent> all() { return log_.all(); }

    // Additions that throw (as the engine's registry may when memory runs
    // out) before the sink records any.
    std::atomic<int> throwsLeft{0};

private:
    test::EventLog<SinkEvent> log_;
};

// Keeps what a link reports, in order: "up", "message", "closed", "failed".
class RecordingListener : public LinkListener {
public:
    void OnLinkUp(Link&) override { log_.push({"up", {}}); }
    void OnLinkFailed(Link&) override { log_.push({"failed", {}}); }
    void OnLinkClosed(Link&) override { log_.push({"closed", {}}); }
    void OnMessage(Link&, const std::uint8_t* message, std::size_t length) override {
        log_.push({"message", std::vector<std::uint8_t>(message, message + length)});
        if (throwOnMessage.load()) throw std::bad_alloc();
    }
    // Each message handled throws afterwards, as the engine's dispatch did
    // when a notice's host text could not be allocated.
    std::atomic<bool> throwOnMessage{false};

    bool waitFor(const std::string& what, std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
        return log_.waitUntil(
            [&](const std::vector<Event>& events) {
                return std::size_t(std::count_if(events.begin(), events.end(),
                                                 [&](const Event& e) { return e.kind == what; })) >= count;
            },
            timeout);
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> kinds;
        for (const Event& e : log_.all()) kinds.push_back(e.kind);
        return kinds;
    }
    std::vector<std::vector<std::uint8_t>> messages() {
        std::vector<std::vector<std::uint8_t>> messages;
        for (Event& e : log_.all())
            if (e.kind == "message") messages.push_back(std::move(e.bytes));
        return messages;
    }

private:
    struct Event {
        std::string kind;
        std::vector<std::uint8_t> bytes;  // a message's bytes
    };
    test::EventLog<Event> log_;
};

class UsbmuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMOX_REQUIRE_PRIVATE_NETWORK();
        usbmuxd_ = std::make_unique<test::FakeUsbmuxd>();
        ASSERT_TRUE(usbmuxd_->ready());
        devices_.clear();
    }
    void TearDown() override {
        watcher_.reset();
        usbmuxd_.reset();
        devices_.clear();
    }

    void startWatcher() { watcher_ = std::make_unique<UsbmuxWatcher>(devices_, &sink_); }

    std::size_t listedCount(std::uint32_t handle) {
        std::lock_guard lock(devices_.mutex());
        return std::size_t(std::count_if(devices_.devicesLocked().begin(), devices_.devicesLocked().end(),
                                         [&](const UsbmuxDevice& d) { return d.device.handle == handle; }));
    }
    bool waitListed(std::uint32_t handle, std::chrono::milliseconds timeout = 5s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (listedCount(handle) == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::vector<std::string> connectsTo(std::uint32_t handle) {
        std::vector<std::string> mine;
        for (const std::string& entry : usbmuxd_->connects())
            if (entry.rfind(std::to_string(handle) + ":", 0) == 0) mine.push_back(entry);
        return mine;
    }

    test::TempConfigHome config_;
    std::unique_ptr<test::FakeUsbmuxd> usbmuxd_;
    RecordingUsbmuxSink sink_;
    // Outlives the watcher and every link the test opens.
    UsbmuxDeviceList devices_;
    std::unique_ptr<UsbmuxWatcher> watcher_;
};

TEST_F(UsbmuxTest, ReportsIdentifiedDevicesWithTheirConnectionType) {
    InfoPort usbPhone({phoneInfo(test::phoneId(1), 2)});
    InfoPort networkPhone({phoneInfo(test::phoneId(2), 7)});
    ASSERT_TRUE(usbmuxd_->attach(3, Connection::kUsb, {{4697, usbPhone.port()}}));
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(9, Connection::kNetwork, {{4697, networkPhone.port()}}));

    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 3, event));
    EXPECT_EQ(event.id, test::phoneId(1));
    EXPECT_EQ(event.kind, 2);
    EXPECT_TRUE(event.viaUsb);
    EXPECT_EQ(event.name, "");
    ASSERT_TRUE(sink_.nextFor(true, 9, event));
    EXPECT_EQ(event.id, test::phoneId(2));
    EXPECT_EQ(event.kind, 7);
    EXPECT_FALSE(event.viaUsb);
    EXPECT_EQ(event.name, "");

    // Identified devices are not probed again.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(connectsTo(3), std::vector<std::string>{"3:4697:0"});
    EXPECT_EQ(usbPhone.connections(), 1u);
}

TEST_F(UsbmuxTest, ProbeFallsBackToTheControlPortWhenTheInfoPortIsRefused) {
    InfoPort phone({phoneInfo(test::phoneId(4), 2)});
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(5, Connection::kUsb, {{4699, phone.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 5, event));
    EXPECT_EQ(event.id, test::phoneId(4));
    EXPECT_EQ(connectsTo(5), (std::vector<std::string>{"5:4697:3", "5:4699:0"}));
}

TEST_F(UsbmuxTest, AShortAnswerLeavesTheDeviceUnidentifiedUntilTheNextProbe) {
    std::vector<std::uint8_t> shortInfo = phoneInfo(test::phoneId(6), 2);
    shortInfo.pop_back();  // 279 bytes
    InfoPort phone({shortInfo, phoneInfo(test::phoneId(6), 2)});
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(6, Connection::kUsb, {{4697, phone.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 6, event));
    EXPECT_EQ(event.id, test::phoneId(6));
    EXPECT_EQ(event.kind, 2);
    // The first, short answer was not taken and nothing was reported for it.
    EXPECT_EQ(phone.connections(), 2u);
    EXPECT_EQ(sink_.all().size(), 1u);
}

TEST_F(UsbmuxTest, AnUnansweredProbeIsRetriedAndAnIdentifiedDeviceIsNotReportedWithoutAnId) {
    // Nothing listens on either port: every probe is refused.
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(8, Connection::kUsb, {}));
    ASSERT_TRUE(waitListed(8));
    std::this_thread::sleep_for(2500ms);
    EXPECT_GE(connectsTo(8).size(), 4u);  // 4697 then 4699, at least twice
    EXPECT_TRUE(sink_.all().empty());
}

TEST_F(UsbmuxTest, DuplicateAddsGiveOneDeviceAndEveryRemoveIsReported) {
    InfoPort phone({phoneInfo(test::phoneId(7), 2)});
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(11, Connection::kUsb, {{4697, phone.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 11, event));
    // libusbmuxd passes the second "Attached" for the handle on.
    ASSERT_TRUE(usbmuxd_->attach(11, Connection::kUsb, {{4697, phone.port()}}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(listedCount(11), 1u);

    ASSERT_TRUE(usbmuxd_->detach(11));
    ASSERT_TRUE(sink_.nextFor(false, 11, event));
    EXPECT_EQ(listedCount(11), 0u);
    // libusbmuxd still holds the duplicate, so a second detach reaches the
    // engine for a handle it no longer lists: still reported.
    ASSERT_TRUE(usbmuxd_->detach(11));
    ASSERT_TRUE(sink_.nextFor(false, 11, event));

    // A remove for a handle that was never listed at all.
    platform::UsbmuxDeviceInfo unknown;
    unknown.handle = 4242;
    devices_.onEvent(platform::UsbmuxEvent::kRemove, unknown);
    ASSERT_TRUE(sink_.nextFor(false, 4242, event));
}

// A pass whose report throws is dropped; the watcher goes on, reports the
// devices that come later and, at its next probe, the one not reported.
TEST_F(UsbmuxTest, AReportThatThrowsIsRecordedAndTheWatcherGoesOn) {
    InfoPort first({phoneInfo(test::phoneId(51), 2)});
    InfoPort second({phoneInfo(test::phoneId(52), 2)});
    sink_.throwsLeft.store(1);
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(51, Connection::kUsb, {{4697, first.port()}}));
    ASSERT_TRUE(test::eventually([&] { return sink_.throwsLeft.load() <= 0; }));
    ASSERT_TRUE(usbmuxd_->attach(52, Connection::kUsb, {{4697, second.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 52, event));
    EXPECT_EQ(event.id, test::phoneId(52));
    EXPECT_TRUE(test::eventually([&] {
        for (const SinkEvent& e : sink_.all())
            if (e.added && e.handle == 51 && e.id == test::phoneId(51)) return true;
        return false;
    }));
    EXPECT_EQ(test::storedFailure(), "we:mc:110");
}

TEST_F(UsbmuxTest, AttachReportsIdentifiedDevicesAgainAndDetachStopsReports) {
    InfoPort phone({phoneInfo(test::phoneId(9), 2)});
    InfoPort network({phoneInfo(test::phoneId(10), 7)});
    startWatcher();
    ASSERT_TRUE(usbmuxd_->attach(21, Connection::kUsb, {{4697, phone.port()}}));
    ASSERT_TRUE(usbmuxd_->attach(22, Connection::kNetwork, {{4697, network.port()}}));
    ASSERT_TRUE(usbmuxd_->attach(23, Connection::kUsb, {}));  // never identified
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 21, event));
    ASSERT_TRUE(sink_.nextFor(true, 22, event));

    RecordingUsbmuxSink second;
    watcher_->Attach(&second);
    const auto events = second.all();  // reported inside Attach, in list order
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].handle, 21u);
    EXPECT_EQ(events[0].id, test::phoneId(9));
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_TRUE(events[0].viaUsb);
    EXPECT_EQ(events[1].handle, 22u);
    EXPECT_EQ(events[1].id, test::phoneId(10));
    EXPECT_EQ(events[1].kind, 7);
    EXPECT_FALSE(events[1].viaUsb);

    watcher_->Attach(nullptr);
    ASSERT_TRUE(usbmuxd_->detach(21));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(second.all().size(), 2u);
    EXPECT_EQ(listedCount(21), 0u);
}

// The device list is process-wide: a watcher that is gone (EUninitialize)
// leaves nothing in it, so neither a device nor a removal of the old watcher's
// time reaches the next watcher's sink.
TEST_F(UsbmuxTest, AWatcherThatIsGoneLeavesNoDeviceForTheNextOne) {
    InfoPort info({phoneInfo(test::phoneId(41), 2)});
    ASSERT_TRUE(usbmuxd_->attach(41, Connection::kUsb, {{4697, info.port()}}));
    startWatcher();
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 41, event));
    watcher_.reset();
    EXPECT_EQ(listedCount(41), 0u);
    EXPECT_TRUE(devices_.takeRemovedHandles().empty());
    ASSERT_TRUE(usbmuxd_->detach(41));

    // Nothing of the old watcher's devices reaches the next one's sink.
    RecordingUsbmuxSink next;
    watcher_ = std::make_unique<UsbmuxWatcher>(devices_, &next);
    watcher_->Attach(&next);
    EXPECT_FALSE(next.nextFor(true, 41, event, 1s));
    EXPECT_FALSE(next.nextFor(false, 41, event, 1s));
}

class UsbmuxLinkTest : public UsbmuxTest {
protected:
    void SetUp() override {
        UsbmuxTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startWatcher();
    }
    // Lists the device and opens a link to its control port; the phone's end
    // of the connection is returned in `phone`.
    std::unique_ptr<Link> open(std::uint32_t handle, Connection connection, int& phone) {
        phone = -1;
        if (!usbmuxd_->attach(handle, connection, {{4699, control_.port()}}) || !waitListed(handle)) return nullptr;
        auto link = ConnectUsbmux(devices_, handle, test::phoneId(std::uint8_t(handle)), listener_);
        if (link) phone = control_.take();
        return link;
    }

    ControlPort control_;
    RecordingListener listener_;
};

TEST_F(UsbmuxLinkTest, DeliversMessagesSplitOverManyReceivesAndBurstsOneByOne) {
    int phone = -1;
    auto link = open(31, Connection::kUsb, phone);
    ASSERT_TRUE(link);
    ASSERT_GE(phone, 0);
    EXPECT_TRUE(link->viaUsb());
    EXPECT_EQ(link->phoneId(), test::phoneId(31));

    const auto split = message(5, 3001);
    for (std::size_t at = 0; at < split.size(); at += 97) {
        ASSERT_TRUE(sendAll(phone, split.data() + at, std::min<std::size_t>(97, split.size() - at)));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(listener_.waitFor("message", 1));
    EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"up", "message"}));

    // One burst: a message, one whose length field is below 4, and another.
    std::vector<std::uint8_t> burst = message(6, 12);
    const auto tiny = message(7, 2);
    const auto last = message(8, 400);
    burst.insert(burst.end(), tiny.begin(), tiny.end());
    burst.insert(burst.end(), last.begin(), last.end());
    ASSERT_TRUE(sendAll(phone, burst.data(), burst.size()));
    ASSERT_TRUE(listener_.waitFor("message", 4));

    const auto messages = listener_.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], split);
    EXPECT_EQ(messages[1], message(6, 12));
    EXPECT_EQ(messages[2], tiny);
    EXPECT_EQ(messages[2].size(), 4u);
    EXPECT_EQ(messages[3], last);
    const auto kinds = listener_.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "up"), 1);

    // The engine's side of the connection reaches the phone.
    const auto hello = message(0x0C, 16);
    ASSERT_TRUE(link->Send(hello.data(), hello.size()));
    std::vector<std::uint8_t> got(hello.size());
    std::size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::recv(phone, got.data() + have, got.size() - have, 0);
        ASSERT_GT(n, 0);
        have += std::size_t(n);
    }
    EXPECT_EQ(got, hello);
}

TEST_F(UsbmuxLinkTest, ANetworkDeviceGivesALinkNotViaUsbAndARefusedPortGivesNoLink) {
    int phone = -1;
    auto link = open(32, Connection::kNetwork, phone);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->viaUsb());

    ASSERT_TRUE(usbmuxd_->attach(33, Connection::kUsb, {}));
    ASSERT_TRUE(waitListed(33));
    EXPECT_EQ(ConnectUsbmux(devices_, 33, test::phoneId(33), listener_), nullptr);
    EXPECT_EQ(ConnectUsbmux(devices_, 999, test::phoneId(99), listener_), nullptr);  // not a device
}

struct SizeCase {
    std::uint32_t length;
    bool accepted;
};

class UsbmuxLinkSizeTest : public UsbmuxLinkTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(UsbmuxLinkSizeTest, TheLargestMessageIsAcceptedAndALargerHeaderEndsTheLink) {
    const SizeCase c = GetParam();
    int phone = -1;
    auto link = open(34, Connection::kUsb, phone);
    ASSERT_TRUE(link);
    const auto big = message(9, c.length);
    // A larger message's header alone must end the link; its body is not sent.
    ASSERT_TRUE(sendAll(phone, big.data(), c.accepted ? big.size() : 4));
    if (c.accepted) {
        ASSERT_TRUE(listener_.waitFor("message", 1, 30s));
        const auto messages = listener_.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].size(), c.length);
        EXPECT_TRUE(messages[0] == big);
        EXPECT_EQ(test::storedFailure(), "<absent>");
        EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"up", "message"}));
    } else {
        ASSERT_TRUE(listener_.waitFor("closed"));
        EXPECT_EQ(listener_.kinds(), std::vector<std::string>{"closed"});
        EXPECT_EQ(test::storedFailure(), "we:ub." + std::to_string(c.length) + ".9:303");
        // The phone sees its connection end.
        char byte;
        EXPECT_EQ(::recv(phone, &byte, 1, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, UsbmuxLinkSizeTest,
                         ::testing::Values(SizeCase{4'000'000, true}, SizeCase{4'000'001, false},
                                           SizeCase{0xFFFFFF, false}));

TEST_F(UsbmuxLinkTest, APhoneThatEndsTheConnectionClosesTheLinkAndItsHandleIsReportedRemoved) {
    int phone = -1;
    auto link = open(35, Connection::kUsb, phone);
    ASSERT_TRUE(link);
    const auto first = message(5, 8);
    ASSERT_TRUE(sendAll(phone, first.data(), first.size()));
    ASSERT_TRUE(listener_.waitFor("message"));
    ::shutdown(phone, SHUT_RDWR);
    ASSERT_TRUE(listener_.waitFor("closed", 1, 3s));
    EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"up", "message", "closed"}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(false, 35, event));
    EXPECT_FALSE(link->Send(first.data(), first.size()));
    EXPECT_EQ(test::storedFailure(), "<absent>");
}

TEST_F(UsbmuxLinkTest, AMessageWhoseHandlingThrowsEndsTheLinkAsFailed) {
    int phone = -1;
    auto link = open(37, Connection::kUsb, phone);
    ASSERT_TRUE(link);
    listener_.throwOnMessage.store(true);
    const auto first = message(5, 8);
    ASSERT_TRUE(sendAll(phone, first.data(), first.size()));
    ASSERT_TRUE(listener_.waitFor("failed"));
    EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"up", "message", "failed"}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(false, 37, event));
    EXPECT_FALSE(link->Send(first.data(), first.size()));
    EXPECT_EQ(test::storedFailure(), "we:ub:308");
}

TEST_F(UsbmuxLinkTest, SilenceClosesTheLinkAndTheDeviceIsProbedAgain) {
    InfoPort info({phoneInfo(test::phoneId(36), 2)});
    ASSERT_TRUE(usbmuxd_->attach(36, Connection::kUsb, {{4697, info.port()}, {4699, control_.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 36, event));
    auto link = ConnectUsbmux(devices_, 36, test::phoneId(36), listener_);
    ASSERT_TRUE(link);
    const int phone = control_.take();
    ASSERT_GE(phone, 0);
    const auto first = message(5, 8);
    ASSERT_TRUE(sendAll(phone, first.data(), first.size()));
    ASSERT_TRUE(listener_.waitFor("message"));
    EXPECT_FALSE(listener_.waitFor("closed", 1, 4s));  // still within the limit
    ASSERT_TRUE(listener_.waitFor("closed", 1, 4s));
    EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"up", "message", "closed"}));

    // The watcher hears of the handle, forgets the device's identity and
    // probes it again.
    ASSERT_TRUE(sink_.nextFor(false, 36, event));
    ASSERT_TRUE(sink_.nextFor(true, 36, event));
    EXPECT_EQ(event.id, test::phoneId(36));
    EXPECT_EQ(info.connections(), 2u);
}

TEST_F(UsbmuxLinkTest, DestroyingALinkHandsItsHandleBack) {
    int phone = -1;
    auto link = open(37, Connection::kUsb, phone);
    ASSERT_TRUE(link);
    link.reset();
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(false, 37, event));
    EXPECT_TRUE(listener_.kinds().empty());
    char byte;
    EXPECT_EQ(::recv(phone, &byte, 1, 0), 0);
}

// The process's open sockets, read from the names of /proc/self/fd (without
// touching the descriptors, which other threads may be closing).
std::vector<int> openSockets() {
    std::vector<int> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0) sockets.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return sockets;
}

// A receive error that comes back at once on every call (here: the link's
// socket number now names a file that is no socket) ends the link as a closed
// connection, well before the silence limit, instead of spinning on it.
TEST_F(UsbmuxLinkTest, AReceiveErrorThatRepeatsAtOnceClosesTheLink) {
    // An identified device is not probed again, so no other connection opens.
    InfoPort info({phoneInfo(test::phoneId(38), 2)});
    ASSERT_TRUE(usbmuxd_->attach(38, Connection::kUsb, {{4697, info.port()}, {4699, control_.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 38, event));
    const std::vector<int> before = openSockets();
    auto link = ConnectUsbmux(devices_, 38, test::phoneId(38), listener_);
    ASSERT_TRUE(link);
    const int phone = control_.take();
    ASSERT_GE(phone, 0);
    std::vector<int> added;
    for (int fd : openSockets())
        if (fd != phone && std::find(before.begin(), before.end(), fd) == before.end()) added.push_back(fd);
    ASSERT_EQ(added.size(), 1u) << "the link's socket is not the only new one";
    const int notASocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(notASocket, 0);
    ASSERT_EQ(::dup2(notASocket, added[0]), added[0]);
    ::close(notASocket);

    const auto withinTheSilenceLimit = std::chrono::milliseconds(int(UsbmuxLink::kSilenceLimit * 1000 / 2));
    ASSERT_TRUE(listener_.waitFor("closed", 1, withinTheSilenceLimit));
    EXPECT_EQ(listener_.kinds(), std::vector<std::string>{"closed"});
    ASSERT_TRUE(sink_.nextFor(false, 38, event));  // the handle is handed back
    ::close(phone);
}

// A receive thread that cannot start (this runs on the control thread in the
// engine): the attempt fails with a recorded failure, the phone's end of the
// connection is closed and nothing is thrown.
TEST_F(UsbmuxLinkTest, AReceiveThreadThatCannotStartFailsTheAttempt) {
    InfoPort info({phoneInfo(test::phoneId(39), 2)});
    ASSERT_TRUE(usbmuxd_->attach(39, Connection::kUsb, {{4697, info.port()}, {4699, control_.port()}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 39, event));
    std::unique_ptr<Link> link;
    {
        test::ThreadStartsFail noThreads;
        ASSERT_TRUE(noThreads.active());
        EXPECT_NO_THROW(link = ConnectUsbmux(devices_, 39, test::phoneId(39), listener_));
    }
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(test::storedFailure(), "we:ub:304");
    const int phone = control_.take();
    ASSERT_GE(phone, 0);
    // Bounded, so that an end left open fails the test instead of hanging it.
    const timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(phone, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    char byte = 0;
    EXPECT_EQ(::recv(phone, &byte, 1, 0), 0);  // the engine's end was closed
    ::close(phone);
    EXPECT_TRUE(listener_.kinds().empty());
}

// A receive buffer that cannot be had: the link ends as closed with a
// recorded failure, nothing is delivered and the handle goes back to the
// watcher.
TEST_F(UsbmuxLinkTest, AReceiveBufferThatCannotBeAllocatedClosesTheLink) {
    int phone = -1;
    std::unique_ptr<Link> link;
    {
        test::FailingAllocations failing(test::Allocation::kArray, 0, 1, kMaxMessageSize);
        link = open(42, Connection::kUsb, phone);
        ASSERT_TRUE(link);
        ASSERT_TRUE(listener_.waitFor("closed", 1, 3s));
        EXPECT_EQ(failing.failed(), 1);
    }
    ASSERT_GE(phone, 0);
    const auto m = message(5, 8);
    EXPECT_TRUE(sendAll(phone, m.data(), m.size()));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(false, 42, event));
    EXPECT_EQ(listener_.kinds(), (std::vector<std::string>{"closed"}));
    EXPECT_EQ(test::storedFailure(), "we:ub:305");
    EXPECT_FALSE(link->Send(m.data(), m.size()));
}

// The phone tool behind the double: its information port identifies it and
// its control port talks to the link.
TEST_F(UsbmuxLinkTest, ThePhoneToolIsIdentifiedAndGreetsTheLink) {
    if (::access(LUMOX_BIN_DIR "/lumox-phone", X_OK) != 0) GTEST_SKIP() << "lumox-phone is not built";
    test::PhoneProcess phone({"--bind", "127.0.0.1", "--control-port", "0", "--info-port", "0", "--id",
                              "0123456789abcdef00112233445566ff", "--kind", "2", "--ping-interval", "0.2"});
    ASSERT_TRUE(phone.waitListening());
    const auto infoPort = std::uint16_t(phone.infoPort());
    const auto controlPort = std::uint16_t(phone.controlPort());
    ASSERT_TRUE(usbmuxd_->attach(41, Connection::kUsb, {{4697, infoPort}, {4699, controlPort}}));
    SinkEvent event;
    ASSERT_TRUE(sink_.nextFor(true, 41, event));
    const std::uint8_t idBytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                      0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
    EXPECT_EQ(event.id, PhoneId::fromBytes(idBytes));
    EXPECT_EQ(event.kind, 2);
    EXPECT_TRUE(event.viaUsb);

    auto link = ConnectUsbmux(devices_, 41, event.id, listener_);
    ASSERT_TRUE(link);
    ASSERT_TRUE(listener_.waitFor("message", 2));
    const auto messages = listener_.messages();
    ASSERT_EQ(messages[0].size(), 280u);
    EXPECT_EQ(headerType(wire::loadU32(messages[0].data())), 1u);
    EXPECT_TRUE(std::equal(idBytes, idBytes + 16, messages[0].begin() + 4));
    EXPECT_EQ(headerType(wire::loadU32(messages[1].data())), 0x0Au);  // Hello
    EXPECT_EQ(listener_.kinds().front(), "up");
}

}  // namespace
}  // namespace lumox
