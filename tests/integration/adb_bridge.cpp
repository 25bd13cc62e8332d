// The adb bridge against a stand-in adb program (tests/support/fake_adb) that
// lists configured devices and really forwards the local ports, and a phone
// information port served by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "common/message_header.h"
#include "common/wire.h"
#include "discovery/adb_bridge.h"
#include "event_log.h"
#include "eventually.h"
#include "network_namespace.h"
#include "phone_ids.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// Answers every connection with one PhoneInfo block, as a phone's information port does.
class InfoPort {
public:
    InfoPort(const PhoneId& id, std::uint16_t kind, const std::string& name) {
        wire::Writer w(280);
        w.u32(makeHeader(1, 280));
        for (std::uint8_t b : id.bytes) w.u8(b);
        w.u16(kind);
        w.u16(0);
        for (std::size_t i = 0; i < 256; ++i) w.u8(i < name.size() ? std::uint8_t(name[i]) : 0);
        info_.assign(w.data(), w.data() + w.size());

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                // Answers and closes at once, as a phone's information port may.
                send(client, info_.data(), info_.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }
    ~InfoPort() { stop(); }
    // Stops answering: later connections are refused.
    void stop() {
        if (listener_ < 0) return;
        // The accepting thread ends before the socket is closed and forgotten.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        listener_ = -1;
    }
    std::uint16_t port() const { return port_; }

private:
    std::vector<std::uint8_t> info_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct SinkEvent {
    bool added;
    PhoneId id;
    std::int32_t kind;
    std::string name;
    std::uint16_t port;
};

class RecordingAdbSink : public AdbPhoneSink {
public:
    void OnAdbPhoneAdded(const PhoneId& id, std::int32_t kind, const char* name, std::uint16_t port) override {
        if (throwsLeft.fetch_sub(1) > 0) throw std::bad_alloc();
        log_.push({true, id, kind, name, port});
    }
    void OnAdbPhoneRemoved(const PhoneId& id) override { log_.push({false, id, 0, "", 0}); }

    // The next event, waiting up to `timeout`; false when none came.
    bool next(SinkEvent& event, std::chrono::milliseconds timeout = 15s) { return log_.next(event, timeout); }

    // Additions that throw (as the engine's registry may when memory runs
    // out) before the sink records any.
    std::atomic<int> throwsLeft{0};

private:
    test::EventLog<SinkEvent> log_;
};

class AdbBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMOX_REQUIRE_PRIVATE_NETWORK();
        setenv("LUMOX_FAKE_ADB_DIR", home_.path().c_str(), 1);
        const std::string fakeAdb = std::string(LUMOX_SOURCE_DIR) + "/tests/support/fake_adb";
        setenv("PATH", (fakeAdb + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(home_.path() + "/" + name) << text;
    }
    std::vector<std::string> commands() {
        std::ifstream in(home_.path() + "/commands.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool logged(const std::string& command) {
        for (const std::string& line : commands())
            if (line == command) return true;
        return false;
    }

    test::TempConfigHome home_;
    AdbBridgeTiming fast_{5, 2, 2};
};

TEST_F(AdbBridgeTest, ReportsAnAnsweringPhoneAndRemovesItWhenItStopsAnswering) {
    InfoPort phone(test::phoneId(0x2A), 2, "Pixel");
    write("devices.txt", "List of devices attached\nR58M1\tdevice\n\n");
    write("targets.txt", "R58M1 4697 " + std::to_string(phone.port()) + "\n");
    RecordingAdbSink sink;
    {
        AdbBridge bridge(&sink, fast_);
        SinkEvent event;
        ASSERT_TRUE(sink.next(event));
        EXPECT_TRUE(event.added);
        EXPECT_EQ(event.id, test::phoneId(0x2A));
        EXPECT_EQ(event.kind, 2);
        EXPECT_EQ(event.name, "Pixel");
        EXPECT_EQ(event.port, 4699);
        EXPECT_TRUE(logged("adb -s R58M1 forward tcp:4600 tcp:4697"));
        EXPECT_TRUE(logged("adb -s R58M1 forward tcp:4699 tcp:4699"));

        // Attaching again reports the known phone at once.
        RecordingAdbSink second;
        bridge.Attach(&second);
        ASSERT_TRUE(second.next(event, 1s));
        EXPECT_EQ(event.id, test::phoneId(0x2A));

        phone.stop();
        write("devices.txt", "List of devices attached\n\n");
        bool removed = false;
        while (!removed && second.next(event)) removed = !event.added;
        ASSERT_TRUE(removed);
        EXPECT_EQ(event.id, test::phoneId(0x2A));  // its last known id
        bridge.Attach(nullptr);
    }
    EXPECT_EQ(commands().back(), "adb kill-server");
}

// A pass whose report throws is recorded and dropped; the next pass reports
// the phone.
TEST_F(AdbBridgeTest, AReportThatThrowsIsRecordedAndTheNextPassReportsThePhone) {
    InfoPort phone(test::phoneId(0x2B), 2, "Pixel");
    write("devices.txt", "List of devices attached\nR58M2\tdevice\n\n");
    write("targets.txt", "R58M2 4697 " + std::to_string(phone.port()) + "\n");
    RecordingAdbSink sink;
    sink.throwsLeft.store(1);
    AdbBridge bridge(&sink, fast_);
    SinkEvent event;
    ASSERT_TRUE(sink.next(event));
    EXPECT_TRUE(event.added);
    EXPECT_EQ(event.id, test::phoneId(0x2B));
    EXPECT_LE(sink.throwsLeft.load(), 0);
    EXPECT_EQ(test::storedFailure(), "we:mc:109");
    bridge.Attach(nullptr);
}

TEST_F(AdbBridgeTest, ADeviceThatNeverAnswersIsRemovedWithAZeroId) {
    write("devices.txt", "List of devices attached\nSILENT\tdevice\n");
    RecordingAdbSink sink;
    AdbBridge bridge(&sink, fast_);
    SinkEvent event;
    ASSERT_TRUE(sink.next(event));
    EXPECT_FALSE(event.added);
    EXPECT_TRUE(event.id.isZero());
}

TEST_F(AdbBridgeTest, AHostileSerialStaysOneArgument) {
    const std::string serial = "x;touch${IFS}PWNED|$(touch${IFS}PWNED2)";
    InfoPort phone(test::phoneId(7), 7, "Odd");
    write("devices.txt", "List of devices attached\n" + serial + "\tdevice\n");
    // The stand-in relays only for the serial exactly as configured, so an
    // answer proves the serial reached it as one unchanged argument.
    write("targets.txt", serial + " 4697 " + std::to_string(phone.port()) + "\n");
    RecordingAdbSink sink;
    AdbBridge bridge(&sink, fast_);
    SinkEvent event;
    ASSERT_TRUE(sink.next(event));
    EXPECT_TRUE(event.added);
    EXPECT_EQ(event.name, "Odd");
    EXPECT_TRUE(logged("adb -s " + serial + " forward tcp:4600 tcp:4697"));
    EXPECT_NE(access((home_.path() + "/PWNED").c_str(), F_OK), 0);
    EXPECT_NE(access("PWNED", F_OK), 0);
    EXPECT_NE(access("PWNED2", F_OK), 0);
}

TEST_F(AdbBridgeTest, AnAdbThatIsNotFoundEndsTheWatcherForGood) {
    write("output.txt", "adb: not found\n");
    RecordingAdbSink sink;
    {
        AdbBridge bridge(&sink, fast_);
        std::this_thread::sleep_for(1500ms);  // several passes would have run by now
    }
    EXPECT_EQ(commands(), std::vector<std::string>{"adb devices"});
}

// No adb on the search path at all (the usual machine): the start failure is
// recorded with the system's error (ENOENT), no phone is reported, and the
// bridge ends cleanly.
TEST_F(AdbBridgeTest, AnAdbMissingFromThePathIsRecordedWithItsSystemError) {
    const std::string empty = home_.path() + "/empty-path";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    // The later tests' stand-in adb needs the search path back.
    struct RestorePath {
        std::string saved = std::getenv("PATH");
        ~RestorePath() { setenv("PATH", saved.c_str(), 1); }
    } restore;
    setenv("PATH", empty.c_str(), 1);
    RecordingAdbSink sink;
    {
        AdbBridge bridge(&sink, fast_);
        EXPECT_TRUE(test::eventually([] {
            return test::storedFailure() == "we:mc." + std::to_string(ENOENT) + ":106";
        })) << test::storedFailureOrWhy();
        EXPECT_TRUE(bridge.devices().empty());
    }
    SinkEvent event;
    EXPECT_FALSE(sink.next(event, 0ms));
    EXPECT_TRUE(commands().empty());
}

// A listing that keeps its output open: the bridge gives up reading it, ends
// and reaps that child, and goes on forwarding and probing the listed phone.
TEST_F(AdbBridgeTest, AStalledListingIsEndedAndDiscoveryGoesOn) {
    InfoPort phone(test::phoneId(0x3C), 2, "Stalled");
    write("devices.txt", "List of devices attached\nR58M1\tdevice\n\n");
    write("targets.txt", "R58M1 4697 " + std::to_string(phone.port()) + "\n");
    write("stall", "");
    RecordingAdbSink sink;
    AdbBridgeTiming timing = fast_;
    timing.outputReadPeriods = 5;
    std::vector<pid_t> stalled;
    {
        AdbBridge bridge(&sink, timing);
        SinkEvent event;
        ASSERT_TRUE(sink.next(event, 30s)) << "discovery stopped at the stalled listing";
        EXPECT_TRUE(event.added);
        EXPECT_EQ(event.name, "Stalled");
        std::ifstream in(home_.path() + "/stall.pids");
        for (long pid; in >> pid;) stalled.push_back(pid_t(pid));
        ASSERT_FALSE(stalled.empty());
        // The first stalled child was given up before the phone was probed.
        EXPECT_TRUE(kill(stalled.front(), 0) != 0 && errno == ESRCH) << "adb " << stalled.front() << " left behind";
    }
    std::ifstream in(home_.path() + "/stall.pids");
    for (long pid; in >> pid;)
        EXPECT_TRUE(kill(pid_t(pid), 0) != 0 && errno == ESRCH) << "adb " << pid << " left behind";
}

// The real Debian adb with no phone attached: nothing is reported, nothing
// crashes, and the server the bridge started is gone once the bridge is.
TEST(RealAdbTest, NoDeviceNoPhoneAndTheServerIsKilled) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    test::TempConfigHome home;
    setenv("HOME", home.path().c_str(), 1);  // adb keeps its keys under $HOME/.android
    // The real program, whatever stand-in earlier tests put first on PATH.
    std::string path;
    std::stringstream entries(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string entry; std::getline(entries, entry, ':');)
        if (entry.find("fake_adb") == std::string::npos) path += (path.empty() ? "" : ":") + entry;
    setenv("PATH", path.c_str(), 1);
    // The server listens on 127.0.0.1:5037 while it runs.
    auto serverListening = [] {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5037);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool listening = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return listening;
    };
    RecordingAdbSink sink;
    {
        AdbBridge bridge(&sink, AdbBridgeTiming{5, 2, 2});
        bool started = false;
        for (int attempt = 0; attempt < 100 && !started; ++attempt) {
            started = serverListening();
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(started) << "the bridge did not start the adb server";
        std::this_thread::sleep_for(1s);
        SinkEvent event;
        EXPECT_FALSE(sink.next(event, 100ms));
    }
    bool stillListening = true;
    for (int attempt = 0; attempt < 30 && stillListening; ++attempt) {
        stillListening = serverListening();
        if (stillListening) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(stillListening);
}

}  // namespace
}  // namespace lumox
