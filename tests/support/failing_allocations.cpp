// Stand-ins for allocation functions of FFmpeg and libopus, and for malloc
// and its kin and every operator new: each passes the call on to the real one
// unless a FailingAllocations or a FailNthAllocation says it is to fail. The
// linker takes them from the support library into any test that calls one of
// them (directly or through a support file) or uses either class, and into
// the fuzzers; they then take the place of the libraries' functions for the
// engine's calls, and unarmed change nothing.
#include "failing_allocations.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <opus/opus.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <pthread.h>

#include <algorithm>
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

// FailNthAllocation's state: whether one is armed, the N to fail (0: none),
// the allocations counted and whether the Nth came, the open windows. Plain
// variables under atomic builtins, constant-initialised and read without a
// sanitizer's instrumentation: malloc runs before any constructor does, and
// before a sanitizer's runtime has set itself up.
bool nthArmed = false;
std::uint64_t nthTarget = 0;
std::uint64_t nthCounted = 0;
bool nthFailed = false;
int openWindows = 0;
// The windows of this thread's own (initial-exec: no allocation on first use).
thread_local int threadWindows __attribute__((tls_model("initial-exec"))) = 0;
// Set while this thread is inside pthread_getattr_np (below).
thread_local int inThreadBookkeeping __attribute__((tls_model("initial-exec"))) = 0;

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

// Counts one allocation and says whether it is the Nth; a failing one sets
// errno as malloc does (glibc's thread creation checks it).
#define LUMOX_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
LUMOX_UNINSTRUMENTED bool nthAllocationFails() {
    if (!__atomic_load_n(&nthArmed, __ATOMIC_RELAXED)) return false;
    if (__atomic_load_n(&openWindows, __ATOMIC_RELAXED) == 0 && threadWindows == 0) return false;
    if (inThreadBookkeeping) return false;
    const std::uint64_t n = __atomic_add_fetch(&nthCounted, 1, __ATOMIC_SEQ_CST);
    if (n != __atomic_load_n(&nthTarget, __ATOMIC_SEQ_CST)) return false;
    __atomic_store_n(&nthFailed, true, __ATOMIC_SEQ_CST);
    errno = ENOMEM;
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

FailNthAllocation::FailNthAllocation(std::uint64_t n) {
    __atomic_store_n(&nthTarget, n, __ATOMIC_SEQ_CST);
    __atomic_store_n(&nthCounted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&nthFailed, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&nthArmed, true, __ATOMIC_SEQ_CST);
}

FailNthAllocation::~FailNthAllocation() { __atomic_store_n(&nthArmed, false, __ATOMIC_SEQ_CST); }

std::uint64_t FailNthAllocation::counted() const { return __atomic_load_n(&nthCounted, __ATOMIC_SEQ_CST); }

bool FailNthAllocation::failed() const { return __atomic_load_n(&nthFailed, __ATOMIC_SEQ_CST); }

AllocationWindow::AllocationWindow(Scope scope) : scope_(scope) {
    if (scope_ == Scope::kAllThreads)
        __atomic_add_fetch(&openWindows, 1, __ATOMIC_SEQ_CST);
    else
        ++threadWindows;
}

AllocationWindow::~AllocationWindow() {
    if (scope_ == Scope::kAllThreads)
        __atomic_sub_fetch(&openWindows, 1, __ATOMIC_SEQ_CST);
    else
        --threadWindows;
}

std::uint64_t nthToFail(std::uint64_t total, std::uint64_t runs, std::uint64_t turn) {
    if (total <= runs) return turn + 1;
    if (runs <= 1) return 1;
    return 1 + turn * (total - 1) / (runs - 1);
}

}  // namespace lumox::test

using lumox::test::Allocation;
using lumox::test::inThreadBookkeeping;
using lumox::test::nthAllocationFails;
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

// malloc and its kin. A sanitizer's runtime defines them as interceptors and
// gives each a second name, which these pass the call on to; without one,
// glibc's own entry points take it.
extern "C" {
void* __interceptor_malloc(std::size_t) __attribute__((weak));
void* __interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_realloc(void*, std::size_t) __attribute__((weak));
void* __interceptor_memalign(std::size_t, std::size_t) __attribute__((weak));
int __interceptor_posix_memalign(void**, std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_aligned_alloc(std::size_t, std::size_t) __attribute__((weak));
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

LUMOX_UNINSTRUMENTED void* malloc(std::size_t bytes) {
    if (nthAllocationFails()) return nullptr;
    return __interceptor_malloc ? __interceptor_malloc(bytes) : __libc_malloc(bytes);
}

LUMOX_UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size) {
    if (nthAllocationFails()) return nullptr;
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

LUMOX_UNINSTRUMENTED void* realloc(void* block, std::size_t bytes) {
    if (nthAllocationFails()) return nullptr;
    return __interceptor_realloc ? __interceptor_realloc(block, bytes) : __libc_realloc(block, bytes);
}

LUMOX_UNINSTRUMENTED void* memalign(std::size_t alignment, std::size_t bytes) {
    if (nthAllocationFails()) return nullptr;
    return __interceptor_memalign ? __interceptor_memalign(alignment, bytes) : __libc_memalign(alignment, bytes);
}

LUMOX_UNINSTRUMENTED void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    if (nthAllocationFails()) return nullptr;
    return __interceptor_aligned_alloc ? __interceptor_aligned_alloc(alignment, bytes)
                                       : __libc_memalign(alignment, bytes);
}

LUMOX_UNINSTRUMENTED int posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
    if (nthAllocationFails()) return ENOMEM;
    if (__interceptor_posix_memalign) return __interceptor_posix_memalign(block, alignment, bytes);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* got = __libc_memalign(alignment, bytes);
    if (!got) return ENOMEM;
    *block = got;
    return 0;
}
}  // extern "C"

// A sanitizer's runtime reads a new thread's stack through pthread_getattr_np
// before the thread runs anything of ours, and stops the process when that
// call's allocation fails: the allocations inside it never fail.
// It runs before the thread is known to the runtime, so it calls nothing of
// ours that is instrumented.
extern "C" LUMOX_UNINSTRUMENTED int pthread_getattr_np(pthread_t thread, pthread_attr_t* attributes) {
    using Function = int (*)(pthread_t, pthread_attr_t*);
    static Function function = nullptr;
    Function found = __atomic_load_n(&function, __ATOMIC_ACQUIRE);
    if (!found) {
        found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pthread_getattr_np"));
        if (!found) std::abort();
        __atomic_store_n(&function, found, __ATOMIC_RELEASE);
    }
    ++inThreadBookkeeping;
    const int result = found(thread, attributes);
    --inThreadBookkeeping;
    return result;
}

// LeakSanitizer knows the dynamic linker's own blocks (which dlopen keeps for
// good) by the caller of malloc, which is now the malloc above: they are
// named here instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:ld-linux-x86-64.so.2\n"; }

// operator new in every form, over the malloc above (so an allocation counts
// once); delete frees.
namespace {

void* allocate(std::size_t bytes) noexcept { return std::malloc(bytes ? bytes : 1); }

void* allocateAligned(std::size_t bytes, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    const std::size_t align = std::max(std::size_t(alignment), sizeof(void*));
    return posix_memalign(&block, align, bytes ? bytes : 1) == 0 ? block : nullptr;
}

void* allocateOrThrow(void* block) {
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return allocateOrThrow(allocate(bytes)); }
void* operator new[](std::size_t bytes) { return allocateOrThrow(allocate(bytes)); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    if (shouldFail(Allocation::kArray, bytes)) return nullptr;
    return allocate(bytes);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    return allocateOrThrow(allocateAligned(bytes, alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
    return allocateOrThrow(allocateAligned(bytes, alignment));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(bytes, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
