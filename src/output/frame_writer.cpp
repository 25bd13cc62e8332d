#include "output/frame_writer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "common/thread_start.h"
#include "platform/process_clock.h"
#include "connection/messages.h"
#include "diagnostics/failure_record.h"
#include "diagnostics/thread_failure.h"
#include "output/video_size_sink.h"
#include "media/decoded_frame_pair.h"
#include "output/output_format.h"
#include "output/preview_frame.h"
#include "output/scaler_format.h"
#include "output/video_output.h"

namespace lumox {
namespace {}  // namespace

FrameWriter::FrameWriter(VideoOutput& output, DecodedFramePair& pair, VideoSizeSink& sizeSink,
                         const std::atomic<bool>& active, PreviewFrame* preview, SendToPhone send)
    : output_(output), pair_(pair), sizeSink_(sizeSink), active_(active), preview_(preview), send_(std::move(send)) {
    // Without the thread the decoder's thread writes every picture itself.
    startThread(thread_, [this]() noexcept { writerLoop(); });
}

FrameWriter::~FrameWriter() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void FrameWriter::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }

void FrameWriter::OnFrameTiming(float packetStamp) {
    if (send_) {
        Timing timing;
        {
            MutexLock lock(timingMutex_);
            timing = timing_;
        }
        const auto message = msg::frameTiming(packetStamp, timing.startDelay, timing.duration);
        send_(message.data(), message.size());
    }
    arrival_ = ProcessClock::now();
}

void FrameWriter::OnFrameDecoded(bool clearOnly, float) {
    if (clearOnly) {
        // After the pictures handed on, as when the decoder wrote them itself.
        drain();
        output_.clearFrames();
        return;
    }
    // Given back when it goes out of scope, also when writing throws.
    ReadyFrame picked = pair_.takeReady();
    if (!picked) return;
    const float stamp = picked.stamp();
    const AVFrame* frame = picked.frame();
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0) return;
    if (thread_.joinable() && packetsWaiting_) {
        // The reference keeps the picture's buffers while the decoder fills
        // the slot's frame anew.
        FrameRef picture(av_frame_alloc());
        if (picture && av_frame_ref(picture.get(), frame) == 0) {
            picked.giveBack();
            hand(Job{std::move(picture), stamp, arrival_});
            return;
        }
    }
    // After the pictures handed on, in order.
    if (thread_.joinable()) drain();
    write(*frame, stamp, arrival_);
}

void FrameWriter::hand(Job job) {
    MutexLock lock(mutex_);
    changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !pending_.picture || stopping_; });
    if (stopping_) return;
    pending_ = std::move(job);
    lock.unlock();
    changed_.notify_all();
}

void FrameWriter::drain() {
    // A host callback made on the writer's thread (the size report) that
    // stops the instance must not wait for itself.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    MutexLock lock(mutex_);
    changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return (!pending_.picture && !busy_) || stopping_; });
}

void FrameWriter::writerLoop() noexcept {
    for (;;) {
        Job job;
        {
            MutexLock lock(mutex_);
            changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return pending_.picture || stopping_; });
            if (stopping_) return;
            job = std::move(pending_);
            busy_ = true;
        }
        changed_.notify_all();
        // A picture whose writing throws (memory ran out, the host's size
        // callback threw) is recorded and dropped; the next one is written.
        runRecordingFailure(failure::kWriterThrew, [&] { write(*job.picture, job.stamp, job.arrival); });
        job.picture.reset();
        {
            MutexLock lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

void FrameWriter::write(const AVFrame& frame, float stamp, double arrival) {
    const double startDelay = ProcessClock::now() - arrival;
    const int sourceFormat = frame.format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame.format;

    {
        // The link stays in place until the frame is published, and the
        // format is read once it is held: a link opened meanwhile (a driver
        // back in another mode or format) has set the format it takes, and a
        // frame sized for the previous link would reach it otherwise. The
        // hold ends before the host is called below.
        const auto link = output_.holdLink();
        const std::uint32_t generation = output_.formatGeneration();
        const OutputFormat output = output_.formatSnapshot();
        if (output.height == 0) return;
        const AVPixelFormat destinationFormat = scalerFormat(output.format);
        if (destinationFormat == AV_PIX_FMT_NONE) {
            RecordFailure(failure::kUnsupportedOutputFormat);
            return;
        }
        // The snapshot is read without the mutex; a size that cannot be
        // written into a slot is never used.
        if (!formatFitsSlot(output.width, output.height, output.format)) return;
        if (const vdev::SlotRef destination = output_.chooseFrameSlot(failure::kWriteMutex)) {
            // A picture scaled for a format the output has left since the
            // snapshot (the driver asked for another while this one was
            // written) is not published: the slot is given back.
            if (output_.formatGeneration() != generation) {
                output_.abandonFrameSlot(destination);
            } else {
                // A slot being replaced is taken back from the driver while
                // it is rewritten, so it is never read half-done.
                if (destination.ready()) destination.setReady(false);
                const FittedRect fitted = fitPicture(frame.width, frame.height, output);
                const SlotPlanes planes = slotPlanes(destination.data(), output, fitted);
                if (fitted.width > 0 && fitted.height > 0) {
                    if (outputScaler_.prepare(frame.width, frame.height, sourceFormat, fitted.width, fitted.height,
                                              destinationFormat))
                        outputScaler_.scale(frame.data, frame.linesize, planes.planes, planes.strides);
                }
                if (output_.formatGeneration() == generation)
                    output_.publishFrame(destination, planes.byteCount, stamp);
                else
                    output_.abandonFrameSlot(destination);
            }
        }
    }

    // After the camera's frame is out: converted here, off the host's thread,
    // when the renderer has drawn the last one.
    if (preview_ && active_.load()) preview_->offer(frame, sourceFormat);
    sizeSink_.ReportVideoSize(frame.width, frame.height);
    const float duration = float(ProcessClock::now() - arrival - startDelay);
    MutexLock lock(timingMutex_);
    timing_ = Timing{float(startDelay), duration};
}

}  // namespace lumox
