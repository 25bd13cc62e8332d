// Fuzzes the video decoder with sequences of packets.
//
// Input: byte 0 holds options (bit 0: HEVC instead of H.264, bits 1-2: the
// ring's capacity, 7,000,000 bytes or one of three small sizes that make
// packets wrap and overflow), then packets as {u16 little-endian length,
// bytes}; a length past the end of the input takes what is left. A final
// empty packet with its own stamp marks the end: once it is reported, every
// accepted packet has been decoded. With LUMOX_FAIL_ALLOCATIONS set, each
// allocation of the decoder's making and work fails in turn.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "media/video_decoder.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "../support/failing_allocations.h"
#include "private_config_home.h"
#include "corpus_guard.h"

namespace {
using namespace lumox;

constexpr float kEndStamp = -1.0f;

// Frees every ready slot the way the frame writer does and notes the end mark.
class FreeingSink : public FrameSink {
public:
    explicit FreeingSink(DecodedFramePair& pair) : pair_(pair) {}
    void OnFrameTiming(float) override {}
    void OnFrameDecoded(bool clearOnly, float stamp) override {
        if (!clearOnly) {
            while (ReadyFrame taken = pair_.takeReady()) {}
        }
        if (stamp == kEndStamp) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        }
    }
    void waitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
    }

private:
    DecodedFramePair& pair_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

void decodeOnce(const std::uint8_t* data, std::size_t size, const VideoDecoder::Options& options, bool mayFail) {
    DecodedFramePair pair;
    FreeingSink sink(pair);
    // FFmpeg stops the process when some of its allocations fail inside the
    // decoding (see docs/engine.md): only this thread's allocations fail,
    // the decoder's making, the packets' queueing and its destruction.
    lumox::test::AllocationWindow window(lumox::test::AllocationWindow::Scope::kThisThread);
    auto decoder = VideoDecoder::Create(pair, sink, options);
    if (!decoder) {
        if (mayFail) return;  // one of its allocations failed
        std::abort();
    }

    std::size_t at = 1;
    float stamp = 0.0f;
    // The end mark must find room in the entry queue.
    for (std::uint32_t count = 0; at + 2 <= size && count + 1 < VideoDecoder::kMaxQueuedPackets; ++count) {
        std::size_t length = std::size_t(data[at]) | std::size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        decoder->Enqueue(stamp, data + at, length);
        stamp += 1.0f;
        at += length;
    }
    decoder->Enqueue(kEndStamp, nullptr, 0);
    sink.waitForEnd();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    usePrivateConfigHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::uint32_t kCapacities[] = {VideoDecoder::kRingCapacity, 4096, 1000, 97};
    VideoDecoder::Options options;
    options.hevc = data[0] & 1;
    options.ringCapacity = kCapacities[(data[0] >> 1) & 3];

    lumox::test::runFailingEachAllocation(lumox::test::fuzzAllocationFailureRuns(),
                                          [&](bool mayFail) { decodeOnce(data, size, options, mayFail); });
    return 0;
}
