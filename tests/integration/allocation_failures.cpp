// The fuzzers' seeds for the dispatcher, a TCP link's receive path, the GIF
// decoder and the video decoder, each run again with every allocation it
// makes failing in turn (malloc, operator new, FFmpeg's allocations inside
// the codec). A failed allocation must end as a recorded failure or a
// defined end of the work, never as an exception that leaves the engine (on
// a link or decoder thread that ends the process) or a crash.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/message_header.h"
#include "common/wire.h"
#include "connection/tcp_link.h"
#include "elementary_stream.h"
#include "failing_allocations.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "media/video_decoder.h"
#include "output/gif_decoder.h"
#include "phone_ids.h"
#include "recording_instance.h"
#include "recording_link.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// How many allocations of one run fail in turn at most (spread over all).
constexpr std::uint64_t kRunsPerInput = 120;

std::vector<Bytes> seeds(const std::string& fuzzer) {
    std::vector<Bytes> inputs;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(LUMOX_SOURCE_DIR) + "/tests/fuzz/corpus/" + fuzzer))
        inputs.push_back(test::readFileBytes(entry.path().string()));
    return inputs;
}

TEST(AllocationFailures, DispatchingAMessage) {
    test::TempConfigHome config;
    const auto inputs = seeds("dispatcher");
    ASSERT_FALSE(inputs.empty());
    for (const Bytes& input : inputs) {
        if (input.empty()) continue;
        // As the dispatcher fuzzer reads its input: options, then the message.
        Bytes message(input.begin() + 1, input.end());
        if ((input[0] & 1) && message.size() >= kHeaderSize)
            wire::storeU32(message.data(), makeHeader(message[3], std::uint32_t(message.size())));
        test::runFailingEachAllocation(kRunsPerInput, [&](bool) {
            const SocketAddress peer = SocketAddress::ipv4(192, 168, 7, 7, 4699);
            test::RecordingLink link(test::phoneId(7), peer);
            test::RecordingInstance instance;
            instance.checkLock = false;
            instance.passcodeHash = (input[0] & 2) ? 0xA5A5A5A5A5A5A5A5ull : 0;
            instance.OnNetworkPhone(link.phoneId(), 2, "phone", peer.native(), peer.portNetworkOrder());
            {
                test::AllocationWindow window;
                EXPECT_NO_THROW(
                    instance.OnMessage(link, message.empty() ? nullptr : message.data(), message.size()));
            }
            instance.registry().clear();
        });
    }
}

TEST(AllocationFailures, DecodingAGif) {
    Bytes gif = test::readFileBytes(std::string(LUMOX_SOURCE_DIR) + "/tests/fixtures/gif/noisy.gif");
    ASSERT_FALSE(gif.empty());
    auto inputs = seeds("gif_decoder");
    inputs.push_back(gif);
    for (const Bytes& input : inputs) {
        const std::uint64_t total = test::runFailingEachAllocation(kRunsPerInput, [&](bool) {
            GifDecodeResult result;
            {
                test::AllocationWindow window;
                EXPECT_NO_THROW(result = GifDecoder::decode(input));
            }
            // What comes back is whole frames, and the duration is theirs.
            double duration = 0;
            for (const GifFrame& frame : result.frames) {
                EXPECT_EQ(frame.pixels.size(), std::size_t(result.width) * std::size_t(result.height) * 4);
                duration += frame.delayMs / 1000.0;
            }
            EXPECT_EQ(duration, result.durationSeconds);
        });
        EXPECT_GT(total, 0u);
    }
}

// Frees each picture as the frame writer would and notes the end mark.
class EndSink : public FrameSink {
public:
    explicit EndSink(DecodedFramePair& pair) : pair_(pair) {}
    void OnFrameTiming(float) override {}
    void OnFrameDecoded(bool clearOnly, float stamp) override {
        if (!clearOnly) {
            while (ReadyFrame taken = pair_.takeReady()) {}
        }
        if (stamp != kEndStamp) return;
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [this] { return ended_; });
    }
    static constexpr float kEndStamp = -1.0f;

private:
    DecodedFramePair& pair_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

TEST(AllocationFailures, DecodingVideoPackets) {
    test::TempConfigHome config;
    const auto inputs = seeds("video_packets");
    ASSERT_FALSE(inputs.empty());
    for (const Bytes& input : inputs) {
        if (input.empty()) continue;
        // As the video fuzzer reads its input: options, then {u16 length, bytes}.
        VideoDecoder::Options options;
        options.hevc = input[0] & 1;
        std::vector<Bytes> packets;
        for (std::size_t at = 1; at + 2 <= input.size();) {
            std::size_t length = std::size_t(input[at]) | std::size_t(input[at + 1]) << 8;
            at += 2;
            length = std::min(length, input.size() - at);
            packets.emplace_back(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + length));
            at += length;
        }
        test::runFailingEachAllocation(kRunsPerInput, [&](bool mayFail) {
            DecodedFramePair pair;
            EndSink sink(pair);
            // FFmpeg stops the process when some of its allocations fail
            // inside the decoding (see docs/engine.md): only this thread's
            // allocations fail, the decoder's making, the packets' queueing
            // and its destruction.
            test::AllocationWindow window(test::AllocationWindow::Scope::kThisThread);
            std::unique_ptr<VideoDecoder> decoder;
            EXPECT_NO_THROW(decoder = VideoDecoder::Create(pair, sink, options));
            if (!decoder) {
                EXPECT_TRUE(mayFail);
                return;
            }
            float stamp = 0.0f;
            for (const Bytes& packet : packets) decoder->Enqueue(stamp++, packet.data(), packet.size());
            decoder->Enqueue(EndSink::kEndStamp, nullptr, 0);
            // Every packet, the end mark included, is reported: the thread
            // goes on after a failed allocation.
            EXPECT_TRUE(sink.waitForEnd());
        });
    }
}

// A link's listener that hands each message to a recording instance, as the
// engine's connection layer does, and notes the end.
class DispatchingListener : public LinkListener {
public:
    explicit DispatchingListener(test::RecordingInstance& instance) : instance_(instance) {}
    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override { end(); }
    void OnLinkClosed(Link&) override { end(); }
    void OnMessage(Link& link, const std::uint8_t* m, std::size_t length) override {
        instance_.OnMessage(link, m, length);
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return ended_; });
    }

private:
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    test::RecordingInstance& instance_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

TEST(AllocationFailures, ReceivingOnATcpLink) {
    test::TempConfigHome config;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const SocketAddress peerAddress = SocketAddress::ipv4(127, 0, 0, 1, ntohs(address.sin_port));

    const auto inputs = seeds("link_framing");
    ASSERT_FALSE(inputs.empty());
    for (const Bytes& input : inputs) {
        if (input.size() < 2) continue;
        // As the link fuzzer reads its input: a segment size, then the stream.
        const Bytes stream(input.begin() + 1, input.end());
        test::runFailingEachAllocation(kRunsPerInput, [&](bool mayFail) {
            test::RecordingInstance instance;
            instance.checkLock = false;
            DispatchingListener events(instance);
            test::AllocationWindow window;
            TcpLink link(0, events);
            if (!link.Start(peerAddress, PhoneId{})) {
                EXPECT_TRUE(mayFail);
                return;
            }
            pollfd entry{listener, POLLIN, 0};
            ASSERT_EQ(::poll(&entry, 1, 10000), 1);
            const int peer = ::accept(listener, nullptr, nullptr);
            ASSERT_GE(peer, 0);
            ::send(peer, stream.data(), stream.size(), MSG_NOSIGNAL);
            ::shutdown(peer, SHUT_WR);
            EXPECT_TRUE(events.waitForEnd());
            const linger reset{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(peer);
        });
    }
    ::close(listener);
}

}  // namespace
}  // namespace lumox
