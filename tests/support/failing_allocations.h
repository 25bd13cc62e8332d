#pragma once

#include <cstddef>

namespace lumox::test {

// The allocations a test can make fail. A test that uses this seam links its
// stand-ins for these functions, which otherwise pass every call on (FFmpeg's
// frame allocations from inside the codec too).
enum class Allocation {
    kFrame,         // av_frame_alloc
    kPacket,        // av_packet_alloc
    kCodecContext,  // avcodec_alloc_context3
    kArray,         // operator new[] (nothrow)
    kPages,         // mmap (the engine's blocks straight from the system)
    kOpusDecoder,   // opus_decoder_create
};

// While it lives, calls of one kind fail: the first `skip` pass, then the
// next `count` fail (all further ones for a negative count). For kArray and
// kPages only blocks of `arrayBytes` bytes count (any size for 0). One at a time.
class FailingAllocations {
public:
    explicit FailingAllocations(Allocation kind, int skip = 0, int count = 1, std::size_t arrayBytes = 0);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Calls that were made to fail so far.
    int failed() const;
    // False for a kind that cannot be made to fail in this build (kPages
    // under a sanitizer, whose runtime maps memory through mmap itself).
    static bool canFail(Allocation kind);
};

}  // namespace lumox::test
