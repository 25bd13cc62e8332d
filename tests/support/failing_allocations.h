#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

// Fails the Nth allocation of the process: malloc and its kin, and operator
// new in every form (std::bad_alloc, or null from the non-throwing forms).
// Only allocations made while an AllocationWindow is open count, from 1,
// on any thread. With n = 0 none fails: a first run counts the work's
// allocations. One at a time; FailingAllocations still works beside it.
class FailNthAllocation {
public:
    explicit FailNthAllocation(std::uint64_t n = 0);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation&) = delete;
    FailNthAllocation& operator=(const FailNthAllocation&) = delete;

    // The allocations counted so far, and whether the Nth was made to fail.
    std::uint64_t counted() const;
    bool failed() const;
};

// Where allocations count: the engine's work, not the harness around it.
// Windows nest. One of kAllThreads counts what other threads allocate
// meanwhile too (a link or decoder thread the work drives); one of
// kThisThread only the opening thread's.
class AllocationWindow {
public:
    enum class Scope { kAllThreads, kThisThread };
    explicit AllocationWindow(Scope scope = Scope::kAllThreads);
    ~AllocationWindow();
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

private:
    const Scope scope_;
};

// The N to fail in turn for work of `total` allocations: all of 1..total
// when there are at most `runs`, else `runs` of them spread evenly, the
// first and the last included.
std::uint64_t nthToFail(std::uint64_t total, std::uint64_t runs, std::uint64_t turn);

// Runs `work(false)` once counting, then `work(true)` once for each N that
// nthToFail picks with the Nth failing (the argument: an allocation may fail,
// so the work's own set-up may too); `runs` = 0 runs `work(false)` once as it
// is. Returns the count.
template <typename Work>
std::uint64_t runFailingEachAllocation(std::uint64_t runs, Work&& work) {
    if (runs == 0) {
        work(false);
        return 0;
    }
    std::uint64_t total = 0;
    {
        FailNthAllocation counting;
        work(false);
        total = counting.counted();
    }
    for (std::uint64_t turn = 0; turn < runs && turn < total; ++turn) {
        FailNthAllocation failing(nthToFail(total, runs, turn));
        work(true);
    }
    return total;
}

// The fuzzers' mode: LUMOX_FAIL_ALLOCATIONS=K (1 to 100000) runs every input
// with up to K allocations failing in turn; unset or 0, each input runs once.
inline std::uint64_t fuzzAllocationFailureRuns() {
    const char* text = std::getenv("LUMOX_FAIL_ALLOCATIONS");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value <= 100000 ? value : 0;
}

}  // namespace lumox::test
