// Feeds arbitrary bytes to the GIF decoder: it must end without reading or
// writing out of bounds and return only whole frames of the logical screen,
// also when, with LUMOX_FAIL_ALLOCATIONS set, each allocation fails in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../support/failing_allocations.h"
#include "output/gif_decoder.h"
#include "corpus_guard.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Smaller limits than the library's keep each run fast; the limit paths
    // are the same.
    lumox::GifDecodeLimits limits;
    limits.maxScreenPixels = 1 << 16;
    limits.maxTotalFrameBytes = 4 << 20;
    limits.maxFrames = 256;
    lumox::test::runFailingEachAllocation(lumox::test::fuzzAllocationFailureRuns(), [&](bool) {
        lumox::GifDecodeResult result;
        {
            lumox::test::AllocationWindow window;
            result = lumox::GifDecoder::decode({data, size}, limits);
        }
        double duration = 0;
        for (const lumox::GifFrame& frame : result.frames) {
            if (frame.width != result.width || frame.height != result.height ||
                frame.pixels.size() != std::size_t(frame.width) * std::size_t(frame.height) * 4 || frame.delayMs < 0)
                std::abort();
            duration += frame.delayMs / 1000.0;
        }
        if (duration != result.durationSeconds) std::abort();
    });
    return 0;
}
