// TcpLink over real loopback sockets against a scripted peer in the test.
#include "connection/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "diagnostics/failure_record.h"
#include "connection/phone_registry.h"
#include "event_log.h"
#include "phone_message.h"
#include "recording_instance.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::phoneMessage;

// Builds a header without a body, so a test can announce a length that it never sends.
Bytes rawHeader(std::uint32_t word) {
    Bytes m(4);
    wire::storeU32(m.data(), word);
    return m;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; otherwise SIGPIPE would end the test process.
bool sendAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

bool sendAll(int fd, const Bytes& bytes) { return sendAll(fd, bytes.data(), bytes.size()); }

// Returns false if the other side closes before all the bytes have come; the buffer may then be
// partly filled. A length of 0 succeeds without touching the socket.
bool receiveAll(int fd, void* data, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::recv(fd, p, length, 0);
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

// A listening loopback socket whose first accepted connection is handed to a
// script running on its own thread.
class ScriptedPeer {
public:
    using Script = std::function<void(int fd)>;

    // The socket already listens when the constructor returns, so a link can connect before run()
    // is called; the kernel keeps the connection in the backlog until it is accepted.
    explicit ScriptedPeer(int backlog = 4) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(listener_, backlog) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        // The port was left at 0, which makes the kernel pick a free one. Reading the address back
        // is the only way to learn which.
        socklen_t size = sizeof in;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&in), &size);
        port_ = ntohs(in.sin_port);
    }

    // The flag has to be set before the join, since holdUntilStopped and the wait for a connection
    // end only through it. It does not wake a script blocked in recv; that needs the link's end to
    // close. Links declared after the peer are destroyed first, which does this.
    ~ScriptedPeer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // Call this once per peer: assigning to a std::thread that is still joinable terminates the
    // program. The socket is closed when the script returns, so returning is how a script ends the
    // connection from its side.
    void run(Script script) {
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd entry{listener_, POLLIN, 0};
            while (!stop_.load()) {
                // Polling in 50 ms steps lets the thread notice stop_ when nobody connects. A
                // plain accept would block and hang the destructor's join.
                if (::poll(&entry, 1, 50) > 0) break;
            }
            if (stop_.load()) return;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            script(fd);
            ::close(fd);
        });
    }

    // Blocks until the test says the peer may finish (or it is destroyed).
    void holdUntilStopped() const {
        while (!stop_.load()) std::this_thread::sleep_for(10ms);
    }
    // Only raises the flag; the script may still be running afterwards. Use join() before reading
    // data that the script writes without a lock.
    void stop() { stop_.store(true); }
    // Stops the peer and waits for its script to end.
    void join() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool stopped() const { return stop_.load(); }

    SocketAddress address() const { return SocketAddress::ipv4(127, 0, 0, 1, port_); }
    int listenerFd() const { return listener_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records what a link reports, in order.
class RecordingListener : public LinkListener {
public:
    struct Event {
        char kind;  // 'U' up, 'F' failed, 'C' closed, 'M' message
        Bytes bytes;
    };

    void OnLinkUp(Link&) override { log_.push({'U', {}}); }
    void OnLinkFailed(Link&) override { log_.push({'F', {}}); }
    void OnLinkClosed(Link&) override { log_.push({'C', {}}); }
    // The bytes are copied into the event, so they stay valid after the callback. A message
    // shorter than a header is reported and left out of the log, because the assertion returns
    // from this method. The event is logged before the hook runs, so a waiting test can wake while
    // the hook is still busy.
    void OnMessage(Link&, const std::uint8_t* m, std::size_t length) override {
        ASSERT_GE(length, 4u);
        EXPECT_EQ(headerLength(wire::loadU32(m)), length);
        log_.push({'M', Bytes(m, m + length)});
        if (onMessage) onMessage(m, length);
    }

    std::vector<Event> events() { return log_.all(); }
    // Gives the event order as a string: "UMC" means up, one message, closed.
    std::string kinds() {
        std::string s;
        for (const auto& e : log_.all()) s += e.kind;
        return s;
    }
    // Waits until the link has ended (failed or closed).
    bool waitForEnd(std::chrono::milliseconds timeout = 15s) {
        return log_.waitUntil(
            [](const std::vector<Event>& events) {
                for (const auto& e : events)
                    if (e.kind == 'F' || e.kind == 'C') return true;
                return false;
            },
            timeout);
    }
    // Counts messages only, so the up event does not satisfy the wait.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = 15s) {
        return log_.waitUntil(
            [&](const std::vector<Event>& events) {
                std::size_t n = 0;
                for (const auto& e : events) n += e.kind == 'M';
                return n >= count;
            },
            timeout);
    }

    // Set this before Start, as the link's callbacks read it without a lock.
    std::function<void(const std::uint8_t*, std::size_t)> onMessage;

private:
    test::EventLog<Event> log_;
};

// The tests create their links as locals, so a link is gone before the listener it reports to.
class TcpLinkTest : public ::testing::Test {
protected:
    test::TempConfigHome config;
    RecordingListener listener;
    PhoneId phone = PhoneId::fromBytes("0123456789abcdef");
};

TEST_F(TcpLinkTest, MessageArrivingByteByByteIsDeliveredOnceWhole) {
    Bytes hello = phoneMessage(0x0A, 24);
    // Every byte after the header gets its own value, so a lost or swapped byte shows in the
    // comparison. The header stays intact because it carries the length.
    for (std::size_t i = 4; i < hello.size(); ++i) hello[i] = std::uint8_t(i);
    ScriptedPeer peer;
    peer.run([&](int fd) {
        for (std::uint8_t b : hello) {
            // The peer's socket has TCP_NODELAY set, so single bytes are sent at once and not
            // collected into larger segments.
            sendAll(fd, &b, 1);
            std::this_thread::sleep_for(3ms);
        }
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(listener.kinds(), "UMC");
    EXPECT_EQ(listener.events()[1].bytes, hello);
    EXPECT_EQ(link.phoneId(), phone);
    EXPECT_EQ(test::storedFailure(""), "");
}

TEST_F(TcpLinkTest, MessagesInOneSegmentAreDeliveredSeparately) {
    const Bytes ping = phoneMessage(0x03, 4);
    const Bytes notice = phoneMessage(0x10, 12, 0x5A);
    const Bytes video = phoneMessage(0x08, 8 + 1000, 0x33);
    ScriptedPeer peer;
    // One send carries all four messages, 4 + 12 + 1008 + 4 = 1028 bytes, so a single read in the
    // link can return several of them and it has to find the boundaries from the headers.
    peer.run([&](int fd) {
        Bytes all = ping;
        all.insert(all.end(), notice.begin(), notice.end());
        all.insert(all.end(), video.begin(), video.end());
        all.insert(all.end(), ping.begin(), ping.end());
        sendAll(fd, all);
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForEnd());
    ASSERT_EQ(listener.kinds(), "UMMMMC");
    const auto events = listener.events();
    EXPECT_EQ(events[1].bytes, ping);
    EXPECT_EQ(events[2].bytes, notice);
    EXPECT_EQ(events[3].bytes, video);
    EXPECT_EQ(events[4].bytes, ping);
}

TEST_F(TcpLinkTest, LargeMessagesSplitOverManySegments) {
    std::vector<Bytes> sent;
    // Fixed seeds here and for the piece sizes make the contents and the cuts the same on each
    // run.
    std::mt19937 random(7);
    for (std::size_t length : {std::size_t(300'000), std::size_t(5), std::size_t(1'234'567)}) {
        Bytes m = phoneMessage(0x08, length);
        for (std::size_t i = 4; i < m.size(); ++i) m[i] = std::uint8_t(random());
        sent.push_back(std::move(m));
    }
    ScriptedPeer peer;
    peer.run([&](int fd) {
        std::mt19937 sizes(11);
        for (const Bytes& m : sent) {
            std::size_t at = 0;
            while (at < m.size()) {
                // Pieces are 1 to 70,000 bytes long, limited by what is left of the message. Cuts
                // can therefore fall anywhere, also inside a header.
                const std::size_t n = std::min<std::size_t>(m.size() - at, 1 + sizes() % 70'000);
                sendAll(fd, m.data() + at, n);
                at += n;
                if (sizes() % 4 == 0) std::this_thread::sleep_for(1ms);
            }
        }
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForEnd());
    ASSERT_EQ(listener.kinds(), "UMMMC");
    const auto events = listener.events();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than a megabyte of bytes.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(events[i + 1].bytes == sent[i]) << "message " << i;
}

TEST_F(TcpLinkTest, LargestMessageIsAcceptedAndOneByteMoreFails) {
    Bytes largest = phoneMessage(0x08, kMaxMessageSize);
    largest.back() = 0xEE;
    ScriptedPeer peer;
    peer.run([&](int fd) {
        sendAll(fd, phoneMessage(0x03, 4));
        sendAll(fd, largest);
        // Wait for the engine's reply so the last sent type is known.
        Bytes reply(4);
        receiveAll(fd, reply.data(), reply.size());
        // The announced length is one past the limit and only 100 bytes follow, so the link has to
        // refuse the message on its header alone, without waiting for the body.
        sendAll(fd, rawHeader(makeHeader(0x08, kMaxMessageSize + 1)));
        sendAll(fd, Bytes(100, 0));
        // Keeping the socket open proves that the link ended the connection itself and did not
        // just see the peer close.
        peer.holdUntilStopped();
    });
    TcpLink link(0, listener);
    // The reply is sent from inside the delivery callback, so Send must work there. Only the
    // largest message triggers it, which releases the peer's receiveAll.
    listener.onMessage = [&](const std::uint8_t* m, std::size_t length) {
        if (length == kMaxMessageSize) {
            const Bytes pingReply = phoneMessage(0x04, 4);
            EXPECT_TRUE(link.Send(pingReply.data(), pingReply.size()));
        }
        (void)m;
    };
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForEnd());
    peer.stop();
    ASSERT_EQ(listener.kinds(), "UMMF");
    const auto events = listener.events();
    EXPECT_EQ(events[2].bytes.size(), kMaxMessageSize);
    EXPECT_EQ(events[2].bytes.back(), 0xEE);
    // The record begins with the refused length and type, and the 4 after the L is the type of the
    // ping reply sent just before. Without waiting for that reply the text would depend on timing.
    EXPECT_EQ(test::storedFailure(""), "we:so.4000001.8-L4-i4.4000000.8:211");
}

TEST_F(TcpLinkTest, HeaderShorterThanItselfEndsClosedWithoutDelivery) {
    // All three lengths are smaller than the 4-byte header that is counted in them, so no next
    // message boundary can be derived.
    for (std::uint32_t length : {0u, 1u, 3u}) {
        SCOPED_TRACE(length);
        // Each round has its own config home, listener and peer, so its events and its stored
        // record are judged separately.
        test::TempConfigHome fresh;
        RecordingListener local;
        ScriptedPeer peer;
        peer.run([&](int fd) {
            sendAll(fd, phoneMessage(0x03, 4));
            sendAll(fd, rawHeader(makeHeader(0x05, length)));
            // A valid message follows the bad header. It must not be delivered, as "UMC" below
            // confirms with its single M.
            sendAll(fd, phoneMessage(0x03, 4));
            peer.holdUntilStopped();
        });
        TcpLink link(0, local);
        ASSERT_TRUE(link.Start(peer.address(), phone));
        ASSERT_TRUE(local.waitForEnd());
        peer.stop();
        EXPECT_EQ(local.kinds(), "UMC");
        // The record holds the announced length and the type 5; length 3 gives "we:so.3.5:239".
        EXPECT_EQ(test::storedFailure(""), "we:so." + std::to_string(length) + ".5:239");
    }
}

TEST_F(TcpLinkTest, SilenceClosesButMessagesKeepTheLinkOpen) {
    ScriptedPeer peer;
    peer.run([&](int fd) {
        // Ten pings 100 ms apart keep a 0.5 s silence timeout from expiring;
        // then the peer falls silent but keeps the connection.
        for (int i = 0; i < 10; ++i) {
            sendAll(fd, phoneMessage(0x03, 4));
            std::this_thread::sleep_for(100ms);
        }
        peer.holdUntilStopped();
    });
    // The pings span about a second, twice the timeout. If messages did not restart the timer, the
    // link would close about halfway and fewer than ten would be logged.
    TcpLink link(0.5, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForEnd());
    peer.stop();
    EXPECT_EQ(listener.kinds(), "UMMMMMMMMMMC");
    EXPECT_EQ(test::storedFailure(""), "");
}

TEST_F(TcpLinkTest, RefusedConnectFailsWithoutRecord) {
    SocketAddress closedPort;
    {
        // The peer is made only to obtain a port that was free a moment ago; run() is never
        // called.
        ScriptedPeer peer;
        closedPort = peer.address();
    }  // the listener is closed: connecting is refused
    TcpLink link(0, listener);
    // Start still returns true, because a refused connection is reported later through
    // OnLinkFailed and not by the return value.
    ASSERT_TRUE(link.Start(closedPort, phone));
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(listener.kinds(), "F");
    EXPECT_EQ(test::storedFailure(""), "");
    // The literal contains zero bytes, so its length has to be passed. It is a complete ping
    // reply: length 4 in the low bytes, type 4 in the last.
    EXPECT_FALSE(link.Send("\x04\x00\x00\x04", 4));
}

// A listener whose accept queue is full drops further connection requests, so
// a connect to it stays pending.
class FullBacklog {
public:
    // On Linux a backlog of 0 still leaves room for one finished connection. The filler takes that
    // place, and since the peer never runs a script, nothing accepts it and frees the queue.
    FullBacklog() : peer_(0) {
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const SocketAddress a = peer_.address();
        ::connect(filler_, static_cast<const sockaddr*>(a.native()), socklen_t(a.length()));
        // Gives the filler's handshake time to finish before a test connects.
        std::this_thread::sleep_for(50ms);
    }
    ~FullBacklog() { ::close(filler_); }
    SocketAddress address() const { return peer_.address(); }

private:
    ScriptedPeer peer_;
    int filler_ = -1;
};

TEST_F(TcpLinkTest, ConnectWithoutAnswerFailsAfterTheWait) {
    FullBacklog silent;
    TcpLink link(0, listener);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.Start(silent.address(), phone));
    // Allows more than the default 15 s, since the link's own connect wait has to run out first.
    ASSERT_TRUE(listener.waitForEnd(20s));
    EXPECT_EQ(listener.kinds(), "F");
    // Not an immediate error: the link waited for the connection.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(test::storedFailure(""), "");
}

TEST_F(TcpLinkTest, DestroyingDuringConnectReportsNothing) {
    FullBacklog silent;
    {
        TcpLink link(0, listener);
        ASSERT_TRUE(link.Start(silent.address(), phone));
        // Lets the connect get under way, so the destructor has to abandon a pending attempt.
        std::this_thread::sleep_for(200ms);
    }
    // Leaves time for a late callback to show up. The listener outlives the link, so such a
    // callback would be logged and not lost.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.kinds(), "");
}

TEST_F(TcpLinkTest, DestroyingWhileConnectedReportsNothing) {
    ScriptedPeer peer;
    peer.run([&](int fd) {
        sendAll(fd, phoneMessage(0x03, 4));
        peer.holdUntilStopped();
    });
    {
        TcpLink link(0, listener);
        ASSERT_TRUE(link.Start(peer.address(), phone));
        // Waiting for the message makes sure the link is up before it is destroyed. The missing C
        // in "UM" then shows that destruction reports no end.
        ASSERT_TRUE(listener.waitForMessages(1));
    }
    peer.stop();
    EXPECT_EQ(listener.kinds(), "UM");
}

TEST_F(TcpLinkTest, StartTwiceAndBadFamilies) {
    ScriptedPeer peer;
    peer.run([&](int) { peer.holdUntilStopped(); });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    // The second call passes an empty id, so the next check would notice if a rejected Start
    // replaced the phone.
    EXPECT_FALSE(link.Start(peer.address(), PhoneId{}));
    EXPECT_EQ(link.phoneId(), phone);
    peer.stop();

    TcpLink unusable(0, listener);
    // An address without a usable family is rejected by Start itself and leaves a record, unlike a
    // refused connection, which leaves none.
    EXPECT_FALSE(unusable.Start(SocketAddress{}, phone));
    EXPECT_EQ(test::storedFailure(""), "we:so:104");
    EXPECT_FALSE(unusable.Send("\x04\x00\x00\x04", 4));
}

TEST_F(TcpLinkTest, CloseEndsTheConnectionAndLaterSendsFail) {
    // Declared before the peer, so it outlives the thread that writes to it.
    std::atomic<bool> peerSawEnd{false};
    ScriptedPeer peer;
    peer.run([&](int fd) {
        sendAll(fd, phoneMessage(0x03, 4));
        std::uint8_t byte;
        // Ends at an orderly close (0) as well as at an error such as a reset (-1); both count as
        // the connection's end.
        while (::recv(fd, &byte, 1, 0) > 0) {}
        peerSawEnd.store(true);
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForMessages(1));
    link.Close();
    // Sends are refused as soon as Close has returned, without waiting for the closed event.
    EXPECT_FALSE(link.Send("\x04\x00\x00\x04", 4));
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(listener.kinds(), "UMC");
    // The link can report its end before the peer's recv returns, so this waits up to 200 × 10 ms,
    // or 2 s.
    for (int i = 0; i < 200 && !peerSawEnd.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peerSawEnd.load());
}

TEST_F(TcpLinkTest, SendThatCannotCompleteFailsTheLink) {
    // The peer never reads: the socket buffers fill up and a send finds no
    // room within its wait.
    ScriptedPeer peer;
    peer.run([&](int fd) {
        // A small receive buffer makes the sender run out of room sooner.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sendAll(fd, phoneMessage(0x03, 4));
        peer.holdUntilStopped();
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForMessages(1));
    const Bytes big = phoneMessage(0x08, 1'000'000);
    // The limit of 100 sends, about 100 MB, ends the loop even if the data keeps being accepted.
    int sends = 0;
    while (sends < 100 && link.Send(big.data(), big.size())) ++sends;
    ASSERT_LT(sends, 100) << "the peer's buffers never filled";
    // After a failed send part of a message may already be on the wire, and the peer would read
    // new bytes as the rest of it. The link therefore has to refuse further sends.
    EXPECT_FALSE(link.Send("\x04\x00\x00\x04", 4));
    ASSERT_TRUE(listener.waitForEnd());
    peer.stop();
    EXPECT_EQ(listener.kinds(), "UMF");
    EXPECT_EQ(test::storedFailure(""), "");
}

TEST_F(TcpLinkTest, ConcurrentSendsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    std::atomic<int> whole{0};
    std::atomic<int> broken{0};
    ScriptedPeer peer;
    peer.run([&](int fd) {
        sendAll(fd, phoneMessage(0x03, 4));
        // Read slowly at first so that senders meet full buffers and wait.
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < kThreads * kPerThread; ++i) {
            std::uint8_t header[4];
            if (!receiveAll(fd, header, 4)) break;
            const std::uint32_t length = headerLength(wire::loadU32(header));
            // The length includes the header. The smallest message sent here has 1004 bytes, so
            // the subtraction does not wrap around.
            Bytes body(length - 4);
            if (!receiveAll(fd, body.data(), body.size())) break;
            bool uniform = true;
            // Byte 3 of the little-endian header is the type, which the senders also use as the
            // fill byte. Bytes from another thread's message differ, since each thread has its own
            // type from 0x40 to 0x43.
            for (std::uint8_t b : body) uniform &= b == header[3];
            (uniform ? whole : broken).fetch_add(1);
        }
    });
    TcpLink link(0, listener);
    ASSERT_TRUE(link.Start(peer.address(), phone));
    ASSERT_TRUE(listener.waitForMessages(1));
    std::vector<std::thread> senders;
    std::atomic<int> failedSends{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The body repeats the type byte, so a mixed-up message shows.
                const std::uint8_t type = std::uint8_t(0x40 + t);
                // Bodies run from 1,000 to 90,000 bytes and vary by thread and round: i = 13 and t
                // = 2 give 93 % 90 = 3, so 4 + 4000 bytes.
                const Bytes m = phoneMessage(type, 4 + 1000 * std::size_t(1 + (i * 7 + t) % 90), type);
                if (!link.Send(m.data(), m.size())) failedSends.fetch_add(1);
            }
        });
    }
    for (auto& s : senders) s.join();
    // The senders are done once their data is in the socket buffers, while the peer may still be
    // reading. The wait is limited to 5 s, and counting broken messages too lets it end early when
    // some are mixed up.
    for (int i = 0; i < 500 && whole.load() + broken.load() < kThreads * kPerThread; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(failedSends.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(whole.load(), kThreads * kPerThread);
}

// The dispatcher behind a real link: replies are sent from the link's own
// thread and reach the phone in order.
TEST_F(TcpLinkTest, DispatcherRepliesTravelBackOverTheLink) {
    // Stored before the link starts, so the report is already pending when the first ping arrives
    // and goes out ahead of the ping reply.
    RecordFailure("qc", 75);
    std::vector<Bytes> replies;
    ScriptedPeer peer;
    peer.run([&](int fd) {
        Bytes hello = phoneMessage(0x0A, 12);
        Bytes challenge = phoneMessage(0x17, 16);
        wire::storeU64(challenge.data() + 8, 0x00FF00FF00FF00FFull);
        sendAll(fd, phoneMessage(0x03, 4));
        sendAll(fd, hello);
        sendAll(fd, challenge);
        // PingReply after the pending report; the version reply; the answer.
        for (std::size_t size : {268u, 4u, 12u, 16u}) {
            Bytes reply(size);
            if (!receiveAll(fd, reply.data(), size)) break;
            replies.push_back(reply);
        }
    });
    test::RecordingInstance instance;
    instance.passcodeHash = 0x1111111111111111ull;
    {
        TcpLink link(0, instance);
        ASSERT_TRUE(link.Start(peer.address(), phone));
        // The peer closes after the fourth reply, which leads to the disconnect awaited here for
        // up to 5 s. Destroying the link earlier would suppress that report.
        for (int i = 0; i < 500 && instance.names().find("OnPhoneDisconnected") == std::string::npos; ++i)
            std::this_thread::sleep_for(10ms);
    }
    // The peer's thread fills replies without a lock, so it has to finish before the vector is
    // read.
    peer.join();
    ASSERT_EQ(replies.size(), 4u);
    // The top byte is the type 0x0C, and the low part 0x10C is the length, 268 bytes, as read by
    // the peer.
    EXPECT_EQ(wire::loadU32(replies[0].data()), 0x0C00010Cu);
    EXPECT_STREQ(reinterpret_cast<const char*>(replies[0].data() + 12), "we:qc:75");
    EXPECT_EQ(replies[1], (Bytes{0x04, 0, 0, 0x04}));
    EXPECT_EQ(wire::loadU32(replies[2].data()), 0x1100000Cu);
    EXPECT_EQ(wire::loadU32(replies[3].data()), 0x17000010u);
    // The answer is the passcode hash XORed with the challenge value: 0x11 ^ 0x00 stays 0x11 and
    // 0x11 ^ 0xFF becomes 0xEE, which gives 0x11EE11EE11EE11EE.
    EXPECT_EQ(wire::loadU64(replies[3].data() + 8), 0x1111111111111111ull ^ 0x00FF00FF00FF00FFull);
    // The peer closed after reading: the link reports closed, and the
    // connection layer's handling of that ends in OnPhoneDisconnected.
    EXPECT_NE(instance.names().find("OnPhoneHello"), std::string::npos);
    EXPECT_NE(instance.names().find("OnPhoneDisconnected"), std::string::npos);
    EXPECT_EQ(instance.callsUnderLock(), 0);
}

}  // namespace
}  // namespace lumox
