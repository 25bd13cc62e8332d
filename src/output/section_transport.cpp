#include "output/section_transport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "diagnostics/failure_record.h"
#include "output/camera_format.h"
#include "output/driver_controls.h"
#include "output/slot_clearing.h"
#include "platform/kernel.h"
#include "platform/process_clock.h"

namespace lumox {
namespace {

// The format used when the driver asks for none or for one that cannot be had.
constexpr float kFallbackFps = 30.0f;
constexpr std::int32_t kFallbackWidth = 640;
constexpr std::int32_t kFallbackHeight = 360;
// From this capability on the driver reports the stream state.
constexpr std::uint32_t kStreamStateCapability = 2;
constexpr std::uint8_t kStreamRunning = 2;
// A requested rate within this of the current one is no change.
constexpr float kFpsTolerance = 0.5f;

}  // namespace

// view_ is read from section_ because the parameter is empty after the move; this relies on
// section_ being declared before view_.
SectionTransport::SectionTransport(std::unique_ptr<platform::SharedSection> section, const TransportContext& context)
    : section_(std::move(section)), view_(section_->data()), context_(context) {}

// The body runs before section_ is destroyed, so the view is still there for this last store.
SectionTransport::~SectionTransport() { vdev::storeByte(view_, vdev::kEngineAttached, 0); }

std::int32_t SectionTransport::attach(bool microphoneReady) {
    const std::uint32_t width = vdev::loadWord(view_, vdev::kRequestedWidth);
    const std::int32_t height = std::int32_t(vdev::loadWord(view_, vdev::kRequestedHeight));
    const float fps = vdev::loadFloat(view_, vdev::kRequestedFps);
    const std::uint32_t format = vdev::loadWord(view_, vdev::kRequestedFormat);
    CameraFormat& camera = context_.format;
    const bool honoured = width != 0 && width <= 0x7fffffffu &&
                          formatFitsSlot(std::int32_t(width), height, pixelFormatOf(std::int32_t(format)));
    const OutputFormat taken =
        honoured ? OutputFormat{std::int32_t(width), height, fps, pixelFormatOf(std::int32_t(format))}
                 : OutputFormat{kFallbackWidth, kFallbackHeight, kFallbackFps, PixelFormat::kYuy2};
    // Both slots start empty over every byte a frame of the format taken (or
    // of the current one, kept when the mutex cannot be had) reaches; the
    // driver reads no further, and the pages past it stay untouched.
    const std::size_t reach = std::max(frameReach(taken), frameReach(camera.snapshot()));
    zeroFrameSlot(frameSlot(0), reach);
    zeroFrameSlot(frameSlot(1), reach);
    // ... and black in the format taken (zero bytes are green in YUY2), so
    // that a letterboxed picture's margins are black from the first frame.
    clearFrameSlot(frameSlot(0), taken);
    clearFrameSlot(frameSlot(1), taken);
    vdev::storeByte(view_, vdev::kEngineAttached, 1);
    if (!honoured && width != 0) camera.refuse(width, height, format);
    camera.reconfigure(&context_.slotMutex, taken.fps, taken.width, taken.height, taken.format);
    if (!microphoneReady) {
        RecordFailure(failure::kSectionMicrophoneNotReady);
        return kOpenNotReady;
    }
    return 0;
}

bool SectionTransport::cameraActive() {
    if (vdev::loadWord(view_, vdev::kCapability) >= kStreamStateCapability)
        return vdev::loadByte(view_, vdev::kStreamState) == kStreamRunning;
    return vdev::loadWord(view_, vdev::kClientCount) != 0;
}

std::uint32_t SectionTransport::capability() const { return vdev::loadWord(view_, vdev::kCapability); }

void SectionTransport::storeOfferedFormats(const std::vector<VideoFormat>& formats) {
    std::size_t count = 0;
    for (const VideoFormat& format : formats) {
        if (count == vdev::kMaxFormats) break;
        const std::size_t entry = vdev::kFormats + count * vdev::kFormatEntrySize;
        vdev::storeWord(view_, entry, format.width);
        vdev::storeWord(view_, entry + 4, format.height);
        // Rounded, not truncated: 29.97 is 29970 on every target (the 32-bit
        // build's x87 keeps 29969.9993 in a float product and truncated it).
        const double rate = double(format.fps) * 1000.0;
        vdev::storeWord(view_, entry + 8, rate > 0.0 && rate < 4.0e9 ? std::uint32_t(std::lround(rate)) : 0u);
        vdev::storeWord(view_, entry + 12, 0);
        ++count;
    }
    vdev::storeWord(view_, vdev::kFormatCount, std::uint32_t(count));
}

vdev::SlotRef SectionTransport::frameSlot(int which) const {
    return vdev::SlotRef(view_ + (which ? vdev::kSlot1 : vdev::kSlot0));
}

vdev::SlotRef SectionTransport::chooseFrameSlot(const FailurePoint&) {
    // The free slot, else the one the driver has had longer.
    const vdev::SlotRef slot0 = frameSlot(0);
    const vdev::SlotRef slot1 = frameSlot(1);
    if (!slot0.ready()) return slot0;
    if (!slot1.ready()) return slot1;
    return slot1.stamp() > slot0.stamp() ? slot0 : slot1;
}

bool SectionTransport::publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) {
    slot.setByteCount(byteCount);
    slot.setStamp(stamp);
    // Ready goes last, once the byte count and stamp that belong to the frame are in place.
    slot.setReady(true);
    return true;
}

void SectionTransport::clearFrames(const OutputFormat& format) {
    std::lock_guard writes(writes_);
    clearFrameSlot(frameSlot(0), format);
    clearFrameSlot(frameSlot(1), format);
}

void SectionTransport::writeFrame(const std::uint8_t* bytes, std::size_t size) {
    {
        std::lock_guard writes(writes_);
        const vdev::SlotRef slot0 = frameSlot(0);
        const vdev::SlotRef slot1 = frameSlot(1);
        const vdev::SlotRef slot = slot1.stamp() < slot0.stamp() ? slot1 : slot0;
        std::memcpy(slot.data(), bytes, size);
        slot.setStamp(float(ProcessClock::now()));
        slot.setReady(true);
    }
    // As for a phone frame: a driver that reads the slots when the event is
    // set would otherwise never see the placeholder or the blank frame.
    if (context_.frameEvent) context_.frameEvent->set();
    followRequestedFormat();
}

bool SectionTransport::streamTick() {
    // The frame writer fills the slots; this tick only follows the driver.
    followRequestedFormat();
    context_.controls.forward(vdev::loadWord(view_, vdev::kControlValue), vdev::loadWord(view_, vdev::kControlFlag));
    return true;
}

void SectionTransport::followRequestedFormat() {
    const std::uint32_t width = vdev::loadWord(view_, vdev::kRequestedWidth);
    const std::int32_t height = std::int32_t(vdev::loadWord(view_, vdev::kRequestedHeight));
    const float fps = vdev::loadFloat(view_, vdev::kRequestedFps);
    const std::uint32_t format = vdev::loadWord(view_, vdev::kRequestedFormat);
    if (width == 0 || height == 0) return;
    CameraFormat& camera = context_.format;
    // The 64-bit comparison keeps a width of 0xffffffff from matching -1. A request for 29.97 fps
    // against 30 is no change, one for 25 is.
    const bool differs = std::int64_t(width) != camera.width() || height != camera.height() ||
                         std::int64_t(format) != formatCode(camera.format()) ||
                         std::fabs(fps - camera.fps()) > kFpsTolerance;
    if (!differs) return;
    if (width > 0x7fffffffu || !formatFitsSlot(std::int32_t(width), height, pixelFormatOf(std::int32_t(format)))) {
        camera.refuse(width, height, format);
        return;
    }
    // Slots are cleared only after a successful change, for the new format; after a mutex timeout
    // the next call finds the same difference and tries again.
    if (camera.reconfigure(&context_.slotMutex, fps, std::int32_t(width), height,
                           pixelFormatOf(std::int32_t(format))))
        clearFrames(camera.snapshot());
}

}  // namespace lumox
