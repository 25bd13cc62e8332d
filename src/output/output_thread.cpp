#include "output/output_thread.h"

#include <algorithm>

#include "common/thread_start.h"
#include "diagnostics/failure_record.h"
#include "output/camera_format.h"
#include "output/device_link.h"
#include "output/frame_transport.h"
#include "output/in_process_slots.h"
#include "platform/clock.h"

namespace lumox {
namespace {

constexpr int kTicksPerActivityCheck = 20;
constexpr unsigned kTickSleepMs = 10;
constexpr unsigned kIdleSleepMs = 100;
// Between two tries to open a lost link again.
constexpr unsigned kReopenWaitMs = 250;
// After a tick that failed.
constexpr unsigned kFailedTickSleepMs = 100;

}  // namespace

OutputThread::OutputThread(DeviceLink& link, InProcessSlots& slots, CameraFormat& format)
    : link_(link), slots_(slots), format_(format) {}

OutputThread::~OutputThread() { stop(); }

bool OutputThread::preparePlaceholder() {
    MutexLock lock(tickMutex_);
    if (placeholder_) return true;
    auto placeholder = std::make_unique<Placeholder>();
    if (!placeholder->textReady()) return false;
    placeholder_ = std::move(placeholder);
    // The canvas is built with the first format change from here on.
    canvasGeneration_ = format_.generation();
    return true;
}

void OutputThread::releasePlaceholder() {
    MutexLock lock(tickMutex_);
    placeholder_.reset();
}

bool OutputThread::start() {
    running_.store(true);
    if (startThread(thread_, [this]() noexcept { loop(); })) return true;
    running_.store(false);
    return false;
}

void OutputThread::stop() {
    if (!thread_.joinable()) return;
    running_.store(false);
    thread_.join();
}

void OutputThread::loop() noexcept {
    while (running_.load()) {
        // Nothing thrown may end the thread (and the process with it): a tick
        // that could not get memory is recorded and the loop goes on.
        try {
            ticks();
        } catch (...) {
            try {
                RecordFailure(failure::kOutputTickThrew);
            } catch (...) {}
            platform::sleepMilliseconds(kFailedTickSleepMs);
        }
    }
}

void OutputThread::ticks() {
    if (lost_ || link_.lost()) {
        recoverLink();
        return;
    }
    if (!link_.cameraActive()) {
        platform::sleepMilliseconds(kIdleSleepMs);
        return;
    }
    for (int tick = 0; tick < kTicksPerActivityCheck; ++tick) {
        if (!running_.load()) return;
        produceFrame();
        platform::sleepMilliseconds(kTickSleepMs);
    }
}

void OutputThread::recoverLink() {
    if (!lost_) {
        // Frames would go nowhere (the old section, a closed device): let go
        // of everything the old driver gave.
        lost_ = true;
        RecordFailure(failure::kDriverLost);
        link_.close();
    }
    platform::sleepMilliseconds(kReopenWaitMs);
    if (!running_.load()) return;
    if (link_.reopen()) lost_ = false;
}

bool OutputThread::produceFrame() {
    MutexLock lock(tickMutex_);
    return produceFrameLocked();
}

bool OutputThread::produceFrameLocked() {
    const bool placeholderShown = !blank_.load() && !streaming_.load();
    // The placeholder's kept frames take memory only while it is shown.
    if (placeholder_ && !placeholderShown) placeholder_->forgetKeptFrames();
    if (blank_.load() && !streaming_.load()) {
        produceBlank();
        return true;
    }
    fillMode_ = 0;
    if (!streaming_.load()) {
        // The placeholder is converted in the in-process slots: only while no
        // one else uses them.
        if (placeholder_ && slots_.claimScratch()) {
            scratchDiscarded_ = false;
            followFormat();
            writeFrame(placeholder_->drawPlaceholder(slots_.slot(0).data(), slots_.slot(1).data()));
            slots_.releaseScratch();
        }
        Placeholder::pace();
        return true;
    }
    // In section mode the phone's frames go straight into the section: the
    // in-process slots were only the placeholder's scratch, and their pages
    // go back while the phone streams.
    if (!scratchDiscarded_ && link_.sectionMapped()) scratchDiscarded_ = slots_.discardScratch();
    FrameTransport* transport = link_.transport();
    if (!transport) {
        // No link: as a frame-slot mutex that cannot be had.
        RecordFailure(failure::kStreamTickMutex);
        return false;
    }
    return transport->streamTick();
}

void OutputThread::produceBlank() {
    // The fill is drawn in in-process slot 0: only while no one else uses it.
    if (slots_.claimScratch()) {
        scratchDiscarded_ = false;
        followFormat();
        const Placeholder::Frame frame =
            placeholder_ ? placeholder_->drawBlank(fillMode_, slots_.slot(0).data()) : Placeholder::Frame{};
        if (frame.bytes && frame.byteCount > 0) {
            writeFrame(frame);
        } else if (FrameTransport* transport = link_.transport(); transport && transport->refreshFormat()) {
            // A new size is filled anew.
            fillMode_ = 0;
        }
        slots_.releaseScratch();
    }
    // In section mode the event tells the driver of the fill just written,
    // and the driver resets it once it has read the slot.
    if (FrameTransport* transport = link_.transport(); !transport || !transport->sectionView())
        link_.resetFrameSignal();
}

void OutputThread::writeFrame(const Placeholder::Frame& frame) {
    FrameTransport* transport = link_.transport();
    if (!transport || !frame.bytes || frame.byteCount <= 0) return;
    transport->writeFrame(frame.bytes, std::min<std::size_t>(std::size_t(frame.byteCount), vdev::kSlotDataSize));
}

void OutputThread::followFormat() {
    const std::uint32_t generation = format_.generation();
    if (!placeholder_ || generation == canvasGeneration_) return;
    canvasGeneration_ = generation;
    const OutputFormat current = format_.snapshot();
    placeholder_->rebuildCanvas(current.width, current.height, current.format);
}

}  // namespace lumox
