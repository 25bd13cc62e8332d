// What an engine thread's work throws (a failed allocation, a collaborator
// that throws) never ends the process: each thread records it and ends that
// work in its own way (a link fails, a packet or a pass is dropped) and goes
// on where it can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "common/message_header.h"
#include "eventually.h"
#include "connection/link_listener.h"
#include "connection/tcp_link.h"
#include "engine/command.h"
#include "engine/command_queue.h"
#include "engine/control_loop.h"
#include "eventually.h"
#include "link_end_listener.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "media/video_decoder.h"
#include "phone_ids.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;

// A listening loopback socket that accepts one connection.
class LoopbackPeer {
public:
    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() {
        if (peer_ >= 0) ::close(peer_);
        if (listener_ >= 0) ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    bool accept() {
        peer_ = ::accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    bool sendHeaderOnlyMessage(std::uint32_t type) {
        const std::uint32_t header = makeHeader(type, kHeaderSize);
        std::uint8_t bytes[kHeaderSize];
        for (std::size_t i = 0; i < kHeaderSize; ++i) bytes[i] = std::uint8_t(header >> (8 * i));
        return ::send(peer_, bytes, sizeof bytes, MSG_NOSIGNAL) == ssize_t(sizeof bytes);
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ThreadFailures, ATcpLinkWhoseMessageHandlingThrowsEndsAsFailed) {
    test::TempConfigHome config;
    LoopbackPeer peer;
    ASSERT_NE(peer.port(), 0);
    test::LinkEndListener listener;
    listener.throwOnMessage.store(true);
    TcpLink link(10.0, listener);
    ASSERT_TRUE(link.Start(SocketAddress::ipv4(127, 0, 0, 1, peer.port()), test::phoneId(1)));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.sendHeaderOnlyMessage(16));
    EXPECT_EQ(listener.waitForEnd(), "failed");
    EXPECT_EQ(listener.messages(), 1);
    EXPECT_EQ(test::storedFailure(), "we:so:124");
    // The link's thread closes its socket just after reporting the end.
    EXPECT_TRUE(test::eventually([&] { return !link.Send("x", 1); }));
}

// A frame sink that throws for the first packet's timing and records the
// packets after it.
class ThrowOnceSink final : public FrameSink {
public:
    void OnFrameTiming(float stamp) override {
        if (!thrown_.exchange(true)) throw std::bad_alloc();
        std::lock_guard lock(mutex_);
        stamps_.push_back(stamp);
        changed_.notify_all();
    }
    void OnFrameDecoded(bool, float) override {}

    bool waitFor(float stamp) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            for (float s : stamps_)
                if (s == stamp) return true;
            return false;
        });
    }

private:
    std::atomic<bool> thrown_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> stamps_;
};

TEST(ThreadFailures, APacketWhoseDecodingThrowsIsDroppedAndTheNextIsDecoded) {
    test::TempConfigHome config;
    DecodedFramePair pair;
    ThrowOnceSink sink;
    auto decoder = VideoDecoder::Create(pair, sink, false);
    ASSERT_NE(decoder, nullptr);
    const std::uint8_t garbage[64] = {0, 0, 0, 1, 0x65};
    decoder->Enqueue(1.0f, garbage, sizeof garbage);
    decoder->Enqueue(2.0f, garbage, sizeof garbage);
    EXPECT_TRUE(sink.waitFor(2.0f));
    EXPECT_EQ(test::storedFailure(), "we:sd:47");
}

// Control duties whose first passes throw, as a host callback on the control
// thread may; the selection queued meanwhile still arrives.
class ThrowingDuties final : public ControlDuties {
public:
    void selectPhone(const PhoneId& id) override {
        std::lock_guard lock(mutex_);
        selected_ = id;
        changed_.notify_all();
    }
    void refresh() override {}
    void lookForPhone() override {
        if (throws_.fetch_sub(1) > 0) throw std::bad_alloc();
    }
    void periodicDuties() override { throw std::bad_alloc(); }

    bool waitSelected(const PhoneId& id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return selected_ == id; });
    }

private:
    std::atomic<int> throws_{15};
    std::mutex mutex_;
    std::condition_variable changed_;
    PhoneId selected_;
};

TEST(ThreadFailures, AControlPassThatThrowsIsDroppedAndTheLoopGoesOn) {
    test::TempConfigHome config;
    CommandQueue queue;
    ThrowingDuties duties;
    ControlLoop loop(queue, duties);
    ASSERT_TRUE(loop.start());
    // The first pass that threw is the record; the loop still takes commands.
    EXPECT_TRUE(test::eventually([] { return test::storedFailure() != "<absent>"; }, 30s));
    EXPECT_EQ(test::storedFailure(), "we:qc:92");
    queue.push(Command::selectPhone(test::phoneId(5)));
    EXPECT_TRUE(duties.waitSelected(test::phoneId(5)));
    loop.stop();
}

}  // namespace
}  // namespace lumox
