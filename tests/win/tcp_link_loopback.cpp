// TcpLink over Winsock loopback sockets against a peer scripted in the test:
// connection, framing in both directions, a message split across sends, an
// oversized header, a refused connection and the peer closing.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_limits.h"
#include "common/message_header.h"
#include "common/wire.h"
#include "connection/link_listener.h"
#include "connection/tcp_link.h"
#include "event_log.h"
#include "phone_message.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::phoneMessage;

// Sets a TcpLink against a raw Winsock peer on 127.0.0.1. ScriptedPeer listens on a port the
// system picks and runs the test's script on its own thread once the link connects; the link
// reports to Recorder, and the test thread waits on that log by event count. The checks stay on
// the test thread, while scripts only move bytes. Where there is a peer, it is declared before the
// link, so the link is destroyed first and the peer's thread is joined afterwards.
bool sendAll(SOCKET s, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // A stream socket may take fewer bytes than offered, so the loop advances by what was
        // really sent.
        const int n = ::send(s, reinterpret_cast<const char*>(data), int(length), 0);
        if (n <= 0) return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

// A return of 0 from recv means the other side closed, so a stream that ends early gives false
// just as an error does. Bytes already received stay in the buffer.
bool receiveAll(SOCKET s, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const int n = ::recv(s, reinterpret_cast<char*>(data), int(length), 0);
        if (n <= 0) return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

// The socket library, as instance 0 starts it in the engine.
class Winsock : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};
// Runs during static initialisation, so the environment is registered before main starts the
// tests. GoogleTest owns the object and deletes it; the variable exists only to make the call
// happen.
[[maybe_unused]] ::testing::Environment* const winsock = ::testing::AddGlobalTestEnvironment(new Winsock);

// A listening loopback socket; its first accepted connection goes to a script
// on a thread of its own.
class ScriptedPeer {
public:
    // The socket is already listening when the constructor returns, so a link may connect before
    // the thread reaches accept: the backlog holds the connection.
    explicit ScriptedPeer(std::function<void(SOCKET)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::listen(listener_, 4);
        // The port was left at 0, which lets the system choose a free one; getsockname reads back
        // the choice.
        int length = sizeof in;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &length);
        port_ = ntohs(in.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            SOCKET s = ::accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            script(s);
            ::closesocket(s);
        });
    }
    // Closing the listener first wakes an accept that is still waiting. Joining first would hang
    // if nothing ever connected. A script already running is waited for, so it must come to an end
    // by itself.
    ~ScriptedPeer() {
        ::closesocket(listener_);
        if (thread_.joinable()) thread_.join();
    }
    SocketAddress address() const { return SocketAddress::ipv4(127, 0, 0, 1, port_); }

private:
    SOCKET listener_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Turns each callback into one string, so a test checks kind and order together: a type 10 message
// of 40 bytes becomes "message 10 40".
class Recorder : public LinkListener {
public:
    void OnLinkUp(Link&) override { log_.push("up"); }
    void OnLinkFailed(Link&) override { log_.push("failed"); }
    void OnLinkClosed(Link&) override { log_.push("closed"); }
    void OnMessage(Link&, const std::uint8_t* m, std::size_t length) override {
        log_.push("message " + std::to_string(m[3]) + " " + std::to_string(length));  // m[3]: the type byte
    }

    // Waits until `count` events arrived (or 10 s passed) and returns them.
    std::vector<std::string> waitFor(std::size_t count) {
        // On a timeout the caller gets whatever has arrived, so tests check the size before they
        // index the result.
        log_.waitUntil([&](const std::vector<std::string>& events) { return events.size() >= count; }, 10s);
        return log_.all();
    }

private:
    test::EventLog<std::string> log_;
};

class TcpLinkLoopback : public ::testing::Test {
protected:
    test::TempConfigHome config;  // failure records stay out of the real key
    // As a fixture member it outlives the link, a local of the test body that holds on to it for
    // callbacks.
    Recorder recorder;
    PhoneId id;
};

TEST_F(TcpLinkLoopback, MessagesBothWaysThenPeerCloses) {
    // The script writes these two from the peer's thread; declared before the peer, they last
    // until its destructor has joined that thread.
    Bytes received(12);
    bool receivedOk = false;
    ScriptedPeer peer([&](SOCKET s) {
        const Bytes first = phoneMessage(10, 40, 0x11);
        sendAll(s, first.data(), first.size());
        // The second message arrives in three pieces, the header split.
        const Bytes second = phoneMessage(7, 300, 0x22);
        // Two bytes are half of the 4-byte header, the next 100 reach byte 102, and the last send
        // carries the other 198. The pauses make it likely that the link reads the pieces
        // separately, as TCP could otherwise merge them.
        sendAll(s, second.data(), 2);
        std::this_thread::sleep_for(50ms);
        sendAll(s, second.data() + 2, 100);
        std::this_thread::sleep_for(50ms);
        sendAll(s, second.data() + 102, second.size() - 102);
        receivedOk = receiveAll(s, received.data(), received.size());
    });
    TcpLink link(kPhoneSilenceSeconds, recorder);
    ASSERT_TRUE(link.Start(peer.address(), id));
    const auto events = recorder.waitFor(3);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "up");
    EXPECT_EQ(events[1], "message 10 40");
    EXPECT_EQ(events[2], "message 7 300");
    // Exactly the 12 bytes the script waits for; a shorter reply would leave receiveAll blocked.
    const Bytes reply = phoneMessage(9, 12, 0x33);
    EXPECT_TRUE(link.Send(reply.data(), reply.size()));
    // The peer closes its socket after the script returns, so by the "closed" event the reply has
    // been stored.
    const auto all = recorder.waitFor(4);
    EXPECT_EQ(all.back(), "closed");
    link.Close();
    EXPECT_TRUE(receivedOk);
    EXPECT_EQ(received, reply);
}

TEST_F(TcpLinkLoopback, OversizedHeaderEndsTheLink) {
    ScriptedPeer peer([&](SOCKET s) {
        const Bytes hello = phoneMessage(10, 8);
        sendAll(s, hello.data(), hello.size());
        std::uint8_t header[4];
        // The header announces 4,000,001 bytes and no body follows, so the link has to give up on
        // the header alone.
        wire::storeU32(header, makeHeader(7, 4'000'001));
        sendAll(s, header, sizeof header);
        // Waiting here keeps the peer from closing first, which would end the link for another
        // reason.
        std::uint8_t sink[16];
        ::recv(s, reinterpret_cast<char*>(sink), sizeof sink, 0);  // until the link lets go
    });
    TcpLink link(kPhoneSilenceSeconds, recorder);
    ASSERT_TRUE(link.Start(peer.address(), id));
    const auto events = recorder.waitFor(3);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "up");
    EXPECT_EQ(events[1], "message 10 8");
    EXPECT_TRUE(events[2] == "failed" || events[2] == "closed") << events[2];
    link.Close();
}

TEST_F(TcpLinkLoopback, RefusedConnectionFails) {
    // A port that was just free: bind, read the port, close.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in);
    int length = sizeof in;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &length);
    ::closesocket(s);
    TcpLink link(kPhoneSilenceSeconds, recorder);
    // Start returns true although nothing listens on the port; the refusal arrives later as an
    // event.
    ASSERT_TRUE(link.Start(SocketAddress::ipv4(127, 0, 0, 1, ntohs(in.sin_port)), id));
    const auto events = recorder.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "failed");
    link.Close();
}

}  // namespace
}  // namespace lumox
