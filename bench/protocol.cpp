// Inbound protocol paths: the dispatcher handling a stream of VideoPacket
// messages, the TCP link's framing of such a stream over loopback, and the
// decoding of the loading animation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/message_header.h"
#include "common/wire.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "connection/tcp_link.h"
#include "output/gif_decoder.h"
#include "platform/resources.h"
#include "recording_instance.h"
#include "recording_link.h"
#include "temp_config.h"

namespace lumox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A recording instance that only counts the video payload handed on, so the
// figures are the dispatcher's and not the recorder's.
class CountingInstance : public test::RecordingInstance {
public:
    CountingInstance() { checkLock = false; }
    void OnVideoData(const std::uint8_t*, std::size_t n, std::uint32_t) override {
        packets.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(n, std::memory_order_relaxed);
    }
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
};

PhoneId benchPhone() {
    PhoneId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = std::uint8_t(0x40 + i);
    return id;
}

// One VideoPacket of `payload` bytes with its stamp; the payload is a fixed
// pseudo-random pattern (its content is never looked at).
Bytes videoPacket(std::size_t payload, float stamp) {
    Bytes m(msg::kPacketDataOffset + payload);
    wire::storeU32(m.data(), makeHeader(msg::kVideoPacket, std::uint32_t(m.size())));
    wire::storeU32(m.data() + 4, wire::floatToBits(stamp));
    std::uint32_t x = 0x12345678;
    for (std::size_t i = msg::kPacketDataOffset; i < m.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        m[i] = std::uint8_t(x >> 24);
    }
    return m;
}

// The dispatcher alone: each iteration is one VideoPacket from a registered
// phone that is already streaming (a registry look-up, then the hand-on).
void BM_DispatchVideoPacket(benchmark::State& state) {
    const std::size_t payload = std::size_t(state.range(0));
    test::TempConfigHome config;
    CountingInstance instance;
    const SocketAddress peer = SocketAddress::ipv4(192, 168, 1, 20, 4699);
    test::RecordingLink link(benchPhone(), peer);
    instance.OnNetworkPhone(link.phoneId(), 2, "bench", peer.native(), peer.portNetworkOrder());
    const Bytes packet = videoPacket(payload, 1.0f);
    instance.OnMessage(link, packet.data(), packet.size());  // the transition to streaming

    for (auto _ : state) instance.OnMessage(link, packet.data(), packet.size());

    if (instance.packets.load() != std::uint64_t(state.iterations()) + 1)
        state.SkipWithError("not every packet was handed on");
    // No bytes figure: the payload is handed on in place, never copied.
    state.SetItemsProcessed(state.iterations());
    bench::reportPeakRss(state);
    instance.registry().clear();
}
BENCHMARK(BM_DispatchVideoPacket)->Arg(1024)->Arg(16 * 1024)->Arg(128 * 1024)->MinTime(0.3)->UseRealTime();

// Hands each message a TcpLink delivers to the dispatcher and counts them.
class DispatchingListener : public LinkListener {
public:
    explicit DispatchingListener(ConnectionLayer& instance) : instance_(instance) {}
    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override { end(); }
    void OnLinkClosed(Link&) override { end(); }
    void OnMessage(Link& link, const std::uint8_t* m, std::size_t length) override {
        instance_.OnMessage(link, m, length);
        const std::uint64_t n = messages_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n >= target_.load(std::memory_order_relaxed)) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }
    // Waits until `count` messages in all have arrived (or the link ended).
    bool waitFor(std::uint64_t count) {
        target_.store(count);
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return messages_.load() >= count || ended_;
        }) && messages_.load() >= count;
    }

private:
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    ConnectionLayer& instance_;
    std::atomic<std::uint64_t> messages_{0};
    std::atomic<std::uint64_t> target_{~std::uint64_t(0)};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        p += sent;
        n -= std::size_t(sent);
    }
    return true;
}

// A TcpLink's receive path over loopback, through the dispatcher: each
// iteration sends about 4 MiB of VideoPacket messages and waits until the link
// has delivered them all.
void BM_TcpLinkVideoPackets(benchmark::State& state) {
    if (!bench::onlyLoopback()) {
        state.SkipWithError("needs a private network namespace (run it through ./lumox bench as root)");
        return;
    }
    const std::size_t payload = std::size_t(state.range(0));
    test::TempConfigHome config;
    CountingInstance instance;
    DispatchingListener listener(instance);

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(server, 1) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&in), &size) != 0) {
        state.SkipWithError("no loopback listener");
        if (server >= 0) ::close(server);
        return;
    }
    const SocketAddress peer = SocketAddress::ipv4(127, 0, 0, 1, ntohs(in.sin_port));
    instance.OnNetworkPhone(benchPhone(), 2, "bench", peer.native(), peer.portNetworkOrder());

    const std::size_t perBatch = std::max<std::size_t>(1, (4u << 20) / (payload + msg::kPacketDataOffset));
    Bytes batch;
    for (std::size_t i = 0; i < perBatch; ++i) {
        const Bytes m = videoPacket(payload, float(i));
        batch.insert(batch.end(), m.begin(), m.end());
    }

    {
        TcpLink link(0, listener);
        int fd = -1;
        pollfd entry{server, POLLIN, 0};
        if (link.Start(peer, benchPhone()) && ::poll(&entry, 1, 5000) > 0) fd = ::accept(server, nullptr, nullptr);
        if (fd < 0) {
            state.SkipWithError("the link did not connect");
        } else {
            std::uint64_t expected = 0;
            for (auto _ : state) {
                if (!sendAll(fd, batch.data(), batch.size())) {
                    state.SkipWithError("send failed");
                    break;
                }
                expected += perBatch;
                if (!listener.waitFor(expected)) {
                    state.SkipWithError("the link did not deliver every message");
                    break;
                }
            }
            ::close(fd);
        }
    }
    ::close(server);
    state.SetItemsProcessed(state.iterations() * std::int64_t(perBatch));
    state.SetBytesProcessed(state.iterations() * std::int64_t(batch.size()));
    state.counters["messages_per_batch"] = double(perBatch);
    bench::reportPeakRss(state);
    instance.registry().clear();
}
BENCHMARK(BM_TcpLinkVideoPackets)
    ->Arg(1024)
    ->Arg(16 * 1024)
    ->Arg(128 * 1024)
    ->MinTime(0.5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The loading animation as the placeholder reads it: the embedded bytes (or
// the source tree's file), decoded to full-screen RGBA frames.
Bytes loadingGif() {
    const auto embedded = platform::resourceBytes(platform::kLoadingAnimationResource);
    if (!embedded.empty()) return Bytes(embedded.begin(), embedded.end());
    std::ifstream file(std::string(LUMOX_SOURCE_DIR) + "/resources/loading.gif", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void BM_GifDecodeLoadingAnimation(benchmark::State& state) {
    const Bytes gif = loadingGif();
    if (gif.empty()) {
        state.SkipWithError("no loading animation");
        return;
    }
    std::size_t frames = 0;
    std::size_t pixelBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    for (auto _ : state) {
        GifDecodeResult result = GifDecoder::decode(gif);
        benchmark::DoNotOptimize(result.frames.data());
        frames = result.frames.size();
        width = result.width;
        height = result.height;
        pixelBytes = 0;
        for (const GifFrame& f : result.frames) pixelBytes += f.pixels.size();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(gif.size()));
    state.counters["frames"] = double(frames);
    state.counters["width"] = double(width);
    state.counters["height"] = double(height);
    state.counters["file_bytes"] = double(gif.size());
    state.counters["decoded_MiB"] = double(pixelBytes) / (1024.0 * 1024.0);
    bench::reportPeakRss(state);
}
BENCHMARK(BM_GifDecodeLoadingAnimation)->MinTime(0.5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumox

BENCHMARK_MAIN();
