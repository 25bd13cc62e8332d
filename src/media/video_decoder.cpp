#include "media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/mutex.h"
#include "common/thread_start.h"
#include "media/packet_ring.h"
#include "connection/pixel_format_chooser.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "media/decoded_frame_pair.h"
#include "media/frame_sink.h"
#include "platform/heap_pages.h"
#include "platform/hw_decode.h"
#include "platform/zeroed_pages.h"

namespace lumox {

// The header repeats FFmpeg's codec ids so that its users need no FFmpeg headers; the build stops
// if the values ever differ.
static_assert(VideoDecoder::kCodecH264 == AV_CODEC_ID_H264);
static_assert(VideoDecoder::kCodecHevc == AV_CODEC_ID_HEVC);

namespace {

// get_format of the hardware path: the hardware format travels in `opaque`.
AVPixelFormat chooseHardwareFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    // create stored the format in the pointer itself as an integer, so nothing is dereferenced
    // here.
    const auto hardware = static_cast<AVPixelFormat>(reinterpret_cast<std::intptr_t>(context->opaque));
    return ChoosePixelFormat(hardware, offered);
}

// An allocation the decoder cannot work without failed, and no decoder is
// made.
bool allocationFailed(const FailurePoint& point) {
    RecordFailure(point);
    return false;
}

void recordSendResult(int result) {
    if (result == 0 || result == AVERROR_INVALIDDATA) return;
    if (result == AVERROR(EAGAIN))
        RecordFailure(failure::kSendPacketAgain);
    else if (result == AVERROR_EOF)
        RecordFailure(failure::kSendPacketEnd);
    else if (result == AVERROR(EINVAL))
        RecordFailure(failure::kSendPacketInvalid);
    else if (result == AVERROR(ENOMEM))
        RecordFailure(failure::kSendPacketMemory);
    else
        RecordFailure(failure::kSendPacketOther);
}

void recordReceiveResult(int result) {
    if (result == AVERROR(EAGAIN)) return;
    if (result == AVERROR_EOF)
        RecordFailure(failure::kReceiveFrameEnd);
    else if (result == AVERROR(EINVAL))
        RecordFailure(failure::kReceiveFrameInvalid);
    else
        RecordFailure(failure::kReceiveFrameOther);
}

}  // namespace

class VideoDecoder::Impl {
public:
    // A failed ring allocation does not throw here; create finds it through ring_.valid().
    Impl(DecodedFramePair& pair, FrameSink& sink, const Options& options)
        : sink_(sink),
          ring_(options.ringCapacity),
          pair_(pair),
          codec_(options.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264) {}

    ~Impl() { destroy(); }

    bool create(const Options& options);
    void enqueue(float timestamp, const std::uint8_t* data, std::size_t length);
    void releaseMemory();
    // The decoder thread's half of releaseMemory, between two packets.
    void releaseCodec();
    AVCodecID codec() const { return codec_; }

private:
    struct Entry {
        std::uint32_t size;
        float timestamp;
    };

    // Makes and opens the codec context (with the hardware device when there
    // is one): at creation, and for the first packet after releaseMemory.
    bool openCodec();
    void run() noexcept;
    void decodeOne(const Entry& entry, std::uint32_t size);
    void destroy();

    FrameSink& sink_;
    std::thread thread_;
    // Held by the decoder thread except while it waits for packets.
    Mutex stateMutex_ ACQUIRED_BEFORE(queueMutex_);
    // Signalled when a packet is queued or the decoder stops; waited on with
    // the queue mutex, whose state (entries, running) it announces.
    std::condition_variable wake_;
    std::atomic<bool> running_{false};
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    // The packet's bytes (the ring's capacity and FFmpeg's padding), from the
    // system so that they can be given back; packet_->buf refers to them
    // without owning them.
    std::unique_ptr<platform::ZeroedPages> packetBytes_;
    // Receives hardware pictures before they are brought to system memory;
    // made with the decoder, used only by its thread.
    AVFrame* spare_ = nullptr;

    Mutex queueMutex_;
    PacketRing ring_ GUARDED_BY(queueMutex_);
    // Entry queue: a fixed ring of kMaxQueuedPackets entries, oldest at entryHead_.
    std::unique_ptr<Entry[]> entries_ GUARDED_BY(queueMutex_);
    std::uint32_t entryHead_ GUARDED_BY(queueMutex_) = 0;
    std::uint32_t entryCount_ GUARDED_BY(queueMutex_) = 0;
    bool releaseCodec_ GUARDED_BY(queueMutex_) = false;  // releaseMemory asked the thread to close the codec

    DecodedFramePair& pair_;
    AVCodecID codec_;
    // Our own reference to the device; the codec context holds a second one, and each is released
    // separately.
    AVBufferRef* hardwareDevice_ = nullptr;
    bool hardware_ = false;
    AVPixelFormat hardwareFormat_ = AV_PIX_FMT_NONE;
};

bool VideoDecoder::Impl::openCodec() {
    const AVCodec* decoder = avcodec_find_decoder(codec_);
    if (!decoder) return false;
    context_ = avcodec_alloc_context3(decoder);
    if (!context_) return allocationFailed(failure::kCodecContextAllocation);
    context_->thread_count = 0;
    context_->thread_type = FF_THREAD_SLICE;
    if (hardware_) {
        context_->opaque = reinterpret_cast<void*>(static_cast<std::intptr_t>(hardwareFormat_));
        context_->get_format = chooseHardwareFormat;
        context_->hwaccel_flags = AV_HWACCEL_FLAG_IGNORE_LEVEL;
        context_->hw_device_ctx = av_buffer_ref(hardwareDevice_);
        if (!context_->hw_device_ctx) return false;
    }
    return avcodec_open2(context_, decoder, nullptr) == 0;
}

bool VideoDecoder::Impl::create(const Options& options) {
    std::uint32_t ringCapacity = 0;
    {
        // No other thread runs yet; the queue is still touched under its lock only.
        MutexLock queue(queueMutex_);
        entries_.reset(new (std::nothrow) Entry[kMaxQueuedPackets]);
        if (!ring_.valid() || !entries_) return allocationFailed(failure::kRingAllocation);
        ringCapacity = ring_.capacity();
    }
    spare_ = av_frame_alloc();
    if (!spare_) return allocationFailed(failure::kSpareFrameAllocation);

    const AVCodec* decoder = avcodec_find_decoder(codec_);
    if (!decoder) return false;

    if (options.hardware) {
        const AVHWDeviceType deviceType = platform::hevcHardwareDeviceType();
        const AVCodecHWConfig* chosen = nullptr;
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
            if (!config) break;
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == deviceType) {
                chosen = config;
                break;
            }
        }
        if (!chosen) {
            RecordFailure(failure::kNoHardwareConfig);
            return false;
        }
        if (chosen->pix_fmt == AV_PIX_FMT_NONE) return false;
        hardwareFormat_ = chosen->pix_fmt;
        if (av_hwdevice_ctx_create(&hardwareDevice_, deviceType, nullptr, nullptr, 0) < 0) return false;
        hardware_ = true;
    }

    packet_ = av_packet_alloc();
    if (!packet_) return allocationFailed(failure::kPacketAllocation);
    av_log_set_level(AV_LOG_QUIET);

    if (!openCodec()) return false;
    const std::size_t packetSize = std::size_t(ringCapacity) + AV_INPUT_BUFFER_PADDING_SIZE;
    packetBytes_.reset(new (std::nothrow) platform::ZeroedPages(packetSize));
    if (!packetBytes_ || !packetBytes_->data()) return allocationFailed(failure::kPacketAllocation);
    // The bytes are packetBytes_'s: the reference frees nothing.
    packet_->buf = av_buffer_create(
        packetBytes_->data(), int(packetSize), [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!packet_->buf) return allocationFailed(failure::kPacketAllocation);
    packet_->data = packetBytes_->data();
    packet_->size = 0;

    running_ = true;
    if (!startThread(thread_, [this]() noexcept { run(); })) {
        running_ = false;
        RecordFailure(failure::kDecoderThreadNotStarted);
        return false;
    }
    return true;
}

void VideoDecoder::Impl::enqueue(float timestamp, const std::uint8_t* data, std::size_t length) {
    {
        MutexLock queue(queueMutex_);
        const std::uint32_t free = ring_.freeBytes();
        if (length > free || entryCount_ == kMaxQueuedPackets) {
            FailureTag tag(failure::kPayloadTooLarge.tag);
            tag << length << ".F" << free;
            if (length <= free) tag << ".Q" << entryCount_;
            RecordFailure(tag, failure::kPayloadTooLarge.number);
            return;
        }
        if (length != 0 && !data) return;
        ring_.push(data, std::uint32_t(length));
        entries_[(entryHead_ + entryCount_) % kMaxQueuedPackets] = Entry{std::uint32_t(length), timestamp};
        ++entryCount_;
    }
    wake_.notify_all();
}

void VideoDecoder::Impl::run() noexcept {
    MutexLock state(stateMutex_);
    while (running_) {
        Entry entry{};
        std::uint32_t size = 0;
        bool release = false;
        {
            MutexLock queue(queueMutex_);
            if (releaseCodec_) {
                releaseCodec_ = false;
                release = true;
            } else if (entryCount_ == 0) {
                state.unlock();
                wake_.wait(queue.native(), [this]() REQUIRES(queueMutex_) {
                    return entryCount_ != 0 || releaseCodec_ || !running_;
                });
                queue.unlock();
                state.lock();
                continue;
            } else {
                entry = entries_[entryHead_];
                entryHead_ = (entryHead_ + 1) % kMaxQueuedPackets;
                --entryCount_;
                size = ring_.pop(packet_->data, entry.size);
            }
        }
        // A packet whose decoding throws (memory ran out, the sink threw) is
        // recorded and dropped as a decoding error drops it: the decoded
        // pair is emptied, and the next packet is decoded as usual.
        if (release)
            runRecordingFailure(failure::kDecodeThrew, [&] { releaseCodec(); });
        else if (!runRecordingFailure(failure::kDecodeThrew, [&] { decodeOne(entry, size); }))
            runRecordingFailure(failure::kDecodeThrew, [&] { pair_.reset(); });
    }
    running_ = false;
}

void VideoDecoder::Impl::decodeOne(const Entry& entry, std::uint32_t size) {
    AVFrame* const spare = spare_;
    sink_.OnFrameTiming(entry.timestamp);
    // The codec was closed when the link before ended; one that cannot be
    // opened again gives no picture.
    if (!context_ && !openCodec()) {
        avcodec_free_context(&context_);
        pair_.reset();
        sink_.OnFrameDecoded(true, entry.timestamp);
        return;
    }

    std::memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->size = int(size);
    recordSendResult(avcodec_send_packet(context_, packet_));

    AVFrame* target = pair_.AcquireForDecode();
    const bool hardware = hardware_ && context_->pix_fmt == hardwareFormat_;
    // Without a slot frame (its allocation failed) nothing can be received.
    AVFrame* into = !target ? nullptr : hardware ? spare : target;
    int result = into ? avcodec_receive_frame(context_, into) : AVERROR(ENOMEM);
    if (result == 0 && hardware) {
        av_frame_unref(target);
        // A picture that could not be brought to system memory is no picture.
        if (av_hwframe_transfer_data(target, spare, 0) < 0) {
            av_frame_unref(target);
            result = AVERROR(EAGAIN);
        }
        av_frame_unref(spare);
    } else if (result != 0) {
        recordReceiveResult(result);
    }

    bool waiting = false;
    {
        MutexLock queue(queueMutex_);
        waiting = entryCount_ != 0;
    }
    sink_.OnPacketsWaiting(waiting);
    if (result == 0) {
        pair_.markReady(target, entry.timestamp);
        sink_.OnFrameDecoded(false, entry.timestamp);
    } else {
        pair_.release(target);
        pair_.reset();
        sink_.OnFrameDecoded(true, entry.timestamp);
    }
}

void VideoDecoder::Impl::releaseMemory() {
    {
        MutexLock queue(queueMutex_);
        entryHead_ = 0;
        entryCount_ = 0;
        ring_.release();
        releaseCodec_ = true;
    }
    wake_.notify_all();
}

void VideoDecoder::Impl::releaseCodec() {
    avcodec_free_context(&context_);
    av_frame_unref(spare_);
    pair_.releasePictures();
    if (packetBytes_) packetBytes_->discard();
    // The pools' pictures went back to the heap; hand its free pages back to
    // the system too.
    platform::returnFreeHeapPages();
}

void VideoDecoder::Impl::destroy() {
    if (thread_.joinable()) {
        // Cleared before the state mutex is taken, so a busy thread stops after
        // the packet in hand instead of draining the queue first.
        running_ = false;
        {
            MutexLock state(stateMutex_);
            MutexLock queue(queueMutex_);
            running_ = false;
        }
        wake_.notify_all();
        thread_.join();
    }
    avcodec_free_context(&context_);
    av_frame_free(&spare_);
    av_buffer_unref(&hardwareDevice_);
    // Drops the buffer reference before the bytes it refers to go.
    av_packet_free(&packet_);
    packetBytes_.reset();
}

std::unique_ptr<VideoDecoder> VideoDecoder::Create(DecodedFramePair& pair, FrameSink& sink, bool hevc) {
    Options options;
    options.hevc = hevc;
    options.hardware = hevc;
    return Create(pair, sink, options);
}

std::unique_ptr<VideoDecoder> VideoDecoder::Create(DecodedFramePair& pair, FrameSink& sink, const Options& options) {
    try {
        auto impl = std::make_unique<Impl>(pair, sink, options);
        if (!impl->create(options)) return nullptr;
        return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
    } catch (const std::bad_alloc&) {
        RecordFailure(failure::kVideoDecoderAllocation);
        return nullptr;
    }
}

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::isH264() const { return impl_->codec() == AV_CODEC_ID_H264; }
int VideoDecoder::codecId() const { return int(impl_->codec()); }

void VideoDecoder::Enqueue(float timestamp, const std::uint8_t* data, std::size_t length) {
    impl_->enqueue(timestamp, data, length);
}

void VideoDecoder::ReleaseMemory() { impl_->releaseMemory(); }

}  // namespace lumox
