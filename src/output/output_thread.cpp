// The frame side of VideoOutput: reconfiguring, clearing and writing frames,
// following the format the camera's consumer asks for, and the output thread.
#include <cmath>
#include <cstring>

#include "platform/process_clock.h"
#include "diagnostics/failure_record.h"
#include "output/placeholder.h"
#include "output/video_output.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/kernel.h"

namespace lumox {
namespace {

constexpr unsigned kMutexWaitMs = 1000;
constexpr unsigned kEventWaitMs = 500;
constexpr int kTicksPerActivityCheck = 20;
// A tick of the output thread ended by an exception (memory).
constexpr std::int32_t kTickFailedPoint = 198;

bool locked(platform::NamedMutex* mutex) {
    return mutex && mutex->lock(kMutexWaitMs) == platform::WaitResult::kSignalled;
}

}  // namespace

vdev::SlotRef VideoOutput::inProcessSlot(int which) const { return slots_.slot(which); }

vdev::SlotRef VideoOutput::frameSlot(int which) const {
    if (view_) return vdev::SlotRef(view_ + (which ? vdev::kSlot1 : vdev::kSlot0));
    return inProcessSlot(which);
}

void VideoOutput::clearFrames() {
    std::shared_lock lock(linkMutex_);
    const PixelFormat format = format_.load();
    if (view_) {
        std::lock_guard writes(sectionWrites_);
        clearFrameSlot(frameSlot(0), format);
        clearFrameSlot(frameSlot(1), format);
        return;
    }
    // A slot being filled, sent or drawn in is cleared when it is released.
    slots_.clear(format);
}

bool VideoOutput::reconfigure(float fps, std::int32_t width, std::int32_t height, PixelFormat format) {
    if (!formatFitsSlot(width, height, format)) return false;
    if (!locked(mutex_.get())) {
        RecordFailure("s", 723);
        return false;
    }
    width_.store(width);
    height_.store(height);
    fps_.store(fps);
    format_.store(format);
    mutex_->unlock();
    if (placeholder_) placeholder_->rebuildCanvas(width, height, format);
    return true;
}

void VideoOutput::followRequestedFormat() {
    if (!view_) return;
    const std::uint32_t width = vdev::loadWord(view_, vdev::kRequestedWidth);
    const std::int32_t height = std::int32_t(vdev::loadWord(view_, vdev::kRequestedHeight));
    const float fps = vdev::loadFloat(view_, vdev::kRequestedFps);
    const std::uint32_t format = vdev::loadWord(view_, vdev::kRequestedFormat);
    if (width == 0 || height == 0) return;
    const bool differs = std::int64_t(width) != width_.load() || height != height_.load() ||
                         std::int64_t(format) != formatCode(format_.load()) || std::fabs(fps - fps_.load()) > 0.5f;
    if (!differs) return;
    if (width > 0x7fffffffu || !formatFitsSlot(std::int32_t(width), height, pixelFormatOf(std::int32_t(format)))) {
        refuseFormat(width, height, format);
        return;
    }
    if (reconfigure(fps, std::int32_t(width), height, pixelFormatOf(std::int32_t(format)))) clearFrames();
}

void VideoOutput::writeFrame(const std::uint8_t* bytes, std::int32_t byteCount) {
    if (!bytes || byteCount < 0) return;
    const std::size_t size = std::min<std::size_t>(std::size_t(byteCount), vdev::kSlotDataSize);
    if (view_) {
        {
            std::lock_guard writes(sectionWrites_);
            const vdev::SlotRef slot0 = frameSlot(0);
            const vdev::SlotRef slot1 = frameSlot(1);
            const vdev::SlotRef slot = slot1.stamp() < slot0.stamp() ? slot1 : slot0;
            std::memcpy(slot.data(), bytes, size);
            slot.setStamp(float(ProcessClock::now()));
            slot.setReady(true);
        }
        followRequestedFormat();
        return;
    }
    if (!camera_) return;
    std::uint8_t replyBytes[vdev::kCameraWriteReplySize] = {};
    std::size_t returned = 0;
    if (!camera_->control(vdev::cameraWriteCode(protocol2_, index_), bytes, size, replyBytes, sizeof replyBytes,
                          returned) ||
        returned == 0)
        return;
    std::uint32_t reply[7];
    std::memcpy(reply, replyBytes, sizeof reply);
    if (reply[2] == 0) return;
    const std::int64_t width = reply[0];
    const PixelFormat format = reply[3] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    const float fps = vdev::intervalToFps(reply[4]);
    const std::int64_t height = cameraHeight(reply[1], format);
    const bool differs = width != width_.load() || height != height_.load() || format != format_.load() ||
                         std::fabs(fps - fps_.load()) > 0.5f;
    if (differs) {
        if (width != 0 && height != 0) {
            if (width <= 0x7fffffff && std::llabs(height) <= 0x7fffffff &&
                formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
                reconfigure(fps, std::int32_t(width), std::int32_t(height), format);
                clearFrames();
            } else {
                refuseFormat(width, height, formatCode(format));
            }
        } else {
            clearFrames();
        }
    }
    if (returned >= vdev::kCameraWriteReplySize) forwardDriverControls(reply[5], reply[6]);
}

std::int64_t VideoOutput::cameraHeight(std::uint32_t reported, PixelFormat format) const {
    // Under protocol 2 the driver takes RGB24 rows bottom-up.
    const std::int64_t height = reported;
    return protocol2_ && format == PixelFormat::kRgb24 ? -height : height;
}

vdev::SlotRef VideoOutput::chooseFrameSlot(std::int32_t timeoutPoint) {
    if (view_) {
        const vdev::SlotRef slot0 = frameSlot(0);
        const vdev::SlotRef slot1 = frameSlot(1);
        if (!slot0.ready()) return slot0;
        if (!slot1.ready()) return slot1;
        return slot1.stamp() > slot0.stamp() ? slot0 : slot1;
    }
    if (!mutex_) return vdev::SlotRef();  // no link: the driver has gone
    if (!locked(mutex_.get())) {
        RecordFailure("s", timeoutPoint);
        return vdev::SlotRef();
    }
    const vdev::SlotRef chosen = slots_.claimFree();
    mutex_->unlock();
    return chosen;
}

void VideoOutput::publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) {
    if (!slot) return;
    if (view_) {
        slot.setByteCount(byteCount);
        slot.setStamp(stamp);
        slot.setReady(true);
    } else if (!slots_.publish(slot, byteCount, stamp)) {
        return;  // cleared while it was filled
    }
    signalFrame();
}

void VideoOutput::signalFrame() {
    if (event_) event_->set();
}

void VideoOutput::refreshFromCamera() {
    if (view_ || !camera_) return;
    std::uint32_t reply[8];
    if (!queryCamera(reply, 32)) return;
    const PixelFormat format = reply[4] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    const std::int64_t width = reply[1];
    // The same row order as the write replies give, or the refresh and the
    // next blank frame would flip the size back and forth.
    const std::int64_t height = cameraHeight(reply[2], format);
    // The size comes from the driver: only one whose frame fits a slot is kept.
    if (width > 0x7fffffff || std::llabs(height) > 0x7fffffff ||
        !formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
        refuseFormat(width, height, formatCode(format));
        return;
    }
    const bool changed = format != format_.load() || width != width_.load() || height != height_.load();
    format_.store(format);
    if (width != width_.load() || height != height_.load()) fillMode_ = 0;
    width_.store(std::int32_t(width));
    height_.store(std::int32_t(height));
    // The placeholder's canvas follows the camera's new size and format, so
    // the next placeholder frame is drawn at the size the camera now shows.
    if (changed && placeholder_) placeholder_->rebuildCanvas(std::int32_t(width), std::int32_t(height), format);
}

void VideoOutput::produceBlank() {
    // The fill is drawn in in-process slot 0: only while no one else uses it.
    if (slots_.claimScratch()) {
        const Placeholder::Frame frame =
            placeholder_ ? placeholder_->drawBlank(fillMode_, inProcessSlot(0).data()) : Placeholder::Frame{};
        if (frame.bytes && frame.byteCount > 0)
            writeFrame(frame.bytes, frame.byteCount);
        else
            refreshFromCamera();
        slots_.releaseScratch();
    }
    if (event_) event_->reset();
}

bool VideoOutput::produceFrame() {
    if (blank_.load() && !streaming_.load()) {
        produceBlank();
        return true;
    }
    fillMode_ = 0;
    if (!streaming_.load()) {
        // The placeholder is converted in the in-process slots: only while no
        // one else uses them.
        if (placeholder_ && slots_.claimScratch()) {
            const Placeholder::Frame frame = placeholder_->drawPlaceholder(inProcessSlot(0).data(), inProcessSlot(1).data());
            if (frame.bytes && frame.byteCount > 0) writeFrame(frame.bytes, frame.byteCount);
            slots_.releaseScratch();
        }
        Placeholder::pace();
        return true;
    }
    if (view_) {
        followRequestedFormat();
        forwardDriverControls(vdev::loadWord(view_, vdev::kControlValue), vdev::loadWord(view_, vdev::kControlFlag));
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!locked(mutex_.get())) {
            RecordFailure("s", 566);
            return false;
        }
        // The slot stays the output thread's until finishSend: a clear meanwhile
        // waits for the send.
        const vdev::SlotRef chosen = slots_.claimReady();
        mutex_->unlock();
        if (!chosen) {
            if (event_)
                event_->wait(kEventWaitMs);
            else
                platform::sleepMilliseconds(10);
            continue;
        }
        writeFrame(chosen.data(), std::int32_t(std::min<std::uint32_t>(chosen.byteCount(), vdev::kSlotDataSize)));
        slots_.finishSend(chosen);
        if (event_) event_->reset();
        return true;
    }
    return false;
}

void VideoOutput::outputLoop() {
    while (running_.load()) {
        // Nothing thrown may end the thread (and the process with it): a tick
        // that could not get memory is recorded and the loop goes on.
        try {
            outputTicks();
        } catch (...) {
            try {
                RecordFailure("s", kTickFailedPoint);
            } catch (...) {
            }
            platform::sleepMilliseconds(100);
        }
    }
}

void VideoOutput::outputTicks() {
    if (lost_ || linkLost()) {
        recoverLink();
        return;
    }
    if (!isCameraActive()) {
        platform::sleepMilliseconds(100);
        return;
    }
    for (int tick = 0; tick < kTicksPerActivityCheck; ++tick) {
        if (!running_.load()) return;
        produceFrame();
        platform::sleepMilliseconds(10);
    }
}

}  // namespace lumox
