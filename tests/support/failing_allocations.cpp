// Stand-ins for allocation functions of FFmpeg and libopus and for the non-throwing
// array new: each passes the call on to the real one unless a
// FailingAllocations says it is to fail. The linker takes them from the
// support library into any test that calls one of them (directly or through a
// support file) or uses FailingAllocations; they then take the place of the
// libraries' functions for the engine's calls, and unarmed change nothing.
#include "failing_allocations.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <opus/opus.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// Whether a sanitizer's runtime is in (gcc says so with __SANITIZE_*__,
// clang with __has_feature).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define LUMOX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define LUMOX_SANITIZED 1
#endif
#endif

namespace lumox::test {
namespace {

constexpr int kNotArmed = -1;

// The armed kind (kNotArmed when none), the calls still to pass, the calls
// still to fail (negative: all), the array size that counts, the calls failed.
std::atomic<int> armedKind{kNotArmed};
std::atomic<int> toPass{0};
std::atomic<int> toFail{0};
std::atomic<std::size_t> arrayBytes{0};
std::atomic<int> failedCalls{0};

bool shouldFail(Allocation kind, std::size_t bytes = 0) {
    if (armedKind.load() != int(kind)) return false;
    if ((kind == Allocation::kArray || kind == Allocation::kPages) && arrayBytes.load() != 0 &&
        bytes != arrayBytes.load())
        return false;
    if (toPass.fetch_sub(1) > 0) return false;
    const int left = toFail.load();
    if (left == 0) return false;
    if (left > 0) toFail.fetch_sub(1);
    failedCalls.fetch_add(1);
    return true;
}

// The library's own function of that name, found after this executable.
template <typename Function>
Function real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) std::abort();
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

FailingAllocations::FailingAllocations(Allocation kind, int skip, int count, std::size_t bytes) {
    toPass.store(skip);
    toFail.store(count);
    arrayBytes.store(bytes);
    failedCalls.store(0);
    armedKind.store(int(kind));
}

FailingAllocations::~FailingAllocations() { armedKind.store(kNotArmed); }

int FailingAllocations::failed() const { return failedCalls.load(); }

bool FailingAllocations::canFail(Allocation kind) {
#ifdef LUMOX_SANITIZED
    return kind != Allocation::kPages;
#else
    (void)kind;
    return true;
#endif
}

}  // namespace lumox::test

using lumox::test::Allocation;
using lumox::test::real;
using lumox::test::shouldFail;

extern "C" AVFrame* av_frame_alloc(void) {
    static const auto function = real<AVFrame* (*)()>("av_frame_alloc");
    return shouldFail(Allocation::kFrame) ? nullptr : function();
}

extern "C" AVPacket* av_packet_alloc(void) {
    static const auto function = real<AVPacket* (*)()>("av_packet_alloc");
    return shouldFail(Allocation::kPacket) ? nullptr : function();
}

extern "C" AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    static const auto function = real<AVCodecContext* (*)(const AVCodec*)>("avcodec_alloc_context3");
    return shouldFail(Allocation::kCodecContext) ? nullptr : function(codec);
}

// Fails as libopus does when its allocation fails.
extern "C" OpusDecoder* opus_decoder_create(opus_int32 sampleRate, int channels, int* error) {
    static const auto function = real<OpusDecoder* (*)(opus_int32, int, int*)>("opus_decoder_create");
    if (!shouldFail(Allocation::kOpusDecoder)) return function(sampleRate, channels, error);
    if (error) *error = OPUS_ALLOC_FAIL;
    return nullptr;
}

// The sanitizers' runtimes map their own memory through mmap while they
// start, before anything can be passed on: under a sanitizer mmap is left as
// it is, and kPages allocations never fail.
#ifndef LUMOX_SANITIZED
extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    static const auto function = real<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap");
    if (shouldFail(Allocation::kPages, length)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return function(address, length, protection, flags, fd, offset);
}
#endif

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    if (shouldFail(Allocation::kArray, bytes)) return nullptr;
    try {
        return ::operator new[](bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
