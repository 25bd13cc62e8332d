#include "output/device_call_transport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diagnostics/failure_record.h"
#include "output/camera_format.h"
#include "output/driver_controls.h"
#include "output/in_process_slots.h"
#include "output/open_result.h"
#include "output/slot_mutex.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/kernel.h"

namespace lumox {
namespace {

// The size used when the camera reports none or one that cannot be had.
constexpr std::int32_t kFallbackWidth = 640;
constexpr std::int32_t kFallbackHeight = 360;
// A reported rate within this of the current one is no change.
constexpr float kFpsTolerance = 0.5f;
// How much of the query request the driver reads: the open query sends all
// eight words, the activity check only the first two.
constexpr std::size_t kFullQueryInput = 32;
constexpr std::size_t kShortQueryInput = 8;
// How long a streaming tick waits for the frame event.
constexpr unsigned kEventWaitMs = 500;
// The pause instead when there is no frame event.
constexpr unsigned kNoEventWaitMs = 10;
constexpr int kStreamAttempts = 2;

bool fitsInt32(std::int64_t width, std::int64_t height) {
    return width <= 0x7fffffff && std::llabs(height) <= 0x7fffffff;
}

}  // namespace

DeviceCallTransport::DeviceCallTransport(std::unique_ptr<platform::Device> camera, const TransportContext& context)
    : camera_(std::move(camera)), context_(context) {}

DeviceCallTransport::~DeviceCallTransport() { closeDevice(); }

void DeviceCallTransport::closeDevice() {
    if (!camera_) return;
    std::size_t returned = 0;
    const std::uint32_t cameraClose[2] = {vdev::kCameraWord, std::uint32_t(context_.index)};
    camera_->control(vdev::kIoctlClose, cameraClose, sizeof cameraClose, nullptr, 0, returned);
    camera_.reset();
}

std::int32_t DeviceCallTransport::attach(bool microphoneReady) {
    std::size_t returned = 0;
    const std::uint32_t cameraOpen[2] = {vdev::kCameraWord, std::uint32_t(context_.index)};
    camera_->control(vdev::kIoctlOpen, cameraOpen, sizeof cameraOpen, nullptr, 0, returned);
    std::uint32_t reply[8] = {};
    if (!queryCamera(reply, kFullQueryInput)) {
        // A camera that does not answer is let go without a close call.
        RecordFailure(failure::kCameraQuery);
        camera_.reset();
        return kOpenCameraQueryFailed;
    }
    const std::uint32_t protocol = reply[0];
    if (protocol < vdev::kProtocol2) {
        RecordFailure(failure::kCameraProtocolTooOld);
        return kOpenProtocolTooOld;
    }
    protocol2_ = protocol == vdev::kProtocol2;
    CameraFormat& camera = context_.format;
    std::int64_t width = reply[1];
    const PixelFormat format = reply[4] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    std::int64_t height = cameraHeight(reply[2], format);
    if (width == 0 || height == 0) {
        width = kFallbackWidth;
        height = cameraHeight(std::uint32_t(kFallbackHeight), format);
    }
    if (fitsInt32(width, height) && formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
        camera.reconfigure(&context_.slotMutex, vdev::intervalToFps(reply[5]), std::int32_t(width),
                           std::int32_t(height), format);
    } else {
        camera.refuse(width, height, formatCode(format));
        camera.reconfigure(&context_.slotMutex, vdev::intervalToFps(reply[5]), kFallbackWidth, kFallbackHeight,
                           format);
    }
    if (!microphoneReady || (protocol != vdev::kProtocol100 && protocol != vdev::kProtocol2)) {
        RecordFailure(failure::kCameraNotReady);
        return kOpenNotReady;
    }
    return 0;
}

bool DeviceCallTransport::lost() { return camera_ && camera_->lost(); }

bool DeviceCallTransport::cameraActive() {
    std::uint32_t reply[8];
    if (!queryCamera(reply, kShortQueryInput)) return false;
    // Protocol 2 has no client count: its camera is always read.
    return reply[3] != 0 || reply[0] == vdev::kProtocol2;
}

vdev::SlotRef DeviceCallTransport::frameSlot(int which) const { return context_.slots.slot(which); }

vdev::SlotRef DeviceCallTransport::chooseFrameSlot(const FailurePoint& timeoutPoint) {
    if (!lockSlotMutex(&context_.slotMutex)) {
        RecordFailure(timeoutPoint);
        return vdev::SlotRef();
    }
    const vdev::SlotRef chosen = context_.slots.claimFree();
    context_.slotMutex.unlock();
    return chosen;
}

bool DeviceCallTransport::publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) {
    return context_.slots.publish(slot, byteCount, stamp);
}

void DeviceCallTransport::abandonFrameSlot(const vdev::SlotRef& slot) { context_.slots.abandon(slot); }

void DeviceCallTransport::clearFrames(const OutputFormat& format) {
    // A slot being filled, sent or drawn in is cleared when it is released.
    context_.slots.clear(format);
}

void DeviceCallTransport::writeFrame(const std::uint8_t* bytes, std::size_t size) {
    if (!camera_) return;
    std::uint8_t replyBytes[vdev::kCameraWriteReplySize] = {};
    std::size_t returned = 0;
    if (!camera_->control(vdev::cameraWriteCode(protocol2_, context_.index), bytes, size, replyBytes,
                          sizeof replyBytes, returned) ||
        returned == 0)
        return;
    std::uint32_t reply[7];
    std::memcpy(reply, replyBytes, sizeof reply);
    if (reply[2] == 0) return;
    CameraFormat& camera = context_.format;
    const std::int64_t width = reply[0];
    const PixelFormat format = reply[3] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    const float fps = vdev::intervalToFps(reply[4]);
    const std::int64_t height = cameraHeight(reply[1], format);
    const bool differs = width != camera.width() || height != camera.height() || format != camera.format() ||
                         std::fabs(fps - camera.fps()) > kFpsTolerance;
    if (differs) {
        if (width != 0 && height != 0) {
            if (fitsInt32(width, height) && formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
                camera.reconfigure(&context_.slotMutex, fps, std::int32_t(width), std::int32_t(height), format);
                clearFrames(camera.snapshot());
            } else {
                camera.refuse(width, height, formatCode(format));
            }
        } else {
            clearFrames(camera.snapshot());
        }
    }
    // The controls come only with a whole reply.
    if (returned >= vdev::kCameraWriteReplySize) context_.controls.forward(reply[5], reply[6]);
}

bool DeviceCallTransport::streamTick() {
    for (int attempt = 0; attempt < kStreamAttempts; ++attempt) {
        if (!lockSlotMutex(&context_.slotMutex)) {
            RecordFailure(failure::kStreamTickMutex);
            return false;
        }
        // The slot stays the output thread's until finishSend: a clear meanwhile
        // waits for the send.
        const vdev::SlotRef chosen = context_.slots.claimReady();
        context_.slotMutex.unlock();
        if (!chosen) {
            if (context_.frameEvent)
                context_.frameEvent->wait(kEventWaitMs);
            else
                platform::sleepMilliseconds(kNoEventWaitMs);
            continue;
        }
        // A frame written for a format the driver has changed since (its
        // write reply asked for another) is not the driver's any more: it is
        // dropped, and the next one comes in the new format.
        const OutputFormat current = context_.format.snapshot();
        if (std::int64_t(chosen.byteCount()) == frameBytes(current.format, current.width, current.height))
            writeFrame(chosen.data(), std::min<std::uint32_t>(chosen.byteCount(), vdev::kSlotDataSize));
        context_.slots.finishSend(chosen);
        if (context_.frameEvent) context_.frameEvent->reset();
        return true;
    }
    return false;
}

bool DeviceCallTransport::refreshFormat() {
    std::uint32_t reply[8];
    if (!queryCamera(reply, kFullQueryInput)) return false;
    const PixelFormat format = reply[4] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    const std::int64_t width = reply[1];
    // The same row order as the write replies give, or the refresh and the
    // next blank frame would flip the size back and forth.
    const std::int64_t height = cameraHeight(reply[2], format);
    // The size comes from the driver: only one whose frame fits a slot is kept.
    if (!fitsInt32(width, height) || !formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
        context_.format.refuse(width, height, formatCode(format));
        return false;
    }
    return context_.format.adoptReported(std::int32_t(width), std::int32_t(height), format);
}

bool DeviceCallTransport::queryCamera(std::uint32_t (&reply)[8], std::size_t inputSize) {
    std::memset(reply, 0, sizeof reply);
    if (!camera_) return false;
    const std::uint32_t query[8] = {vdev::kCameraWord, std::uint32_t(context_.index), 0, 0, 0, 0, 0, 0};
    std::size_t returned = 0;
    std::uint8_t bytes[vdev::kCameraQueryReplySize] = {};
    if (!camera_->control(vdev::kIoctlQuery, query, inputSize, bytes, sizeof bytes, returned)) return false;
    // Words the driver did not return stay 0.
    std::memcpy(reply, bytes, sizeof bytes);
    return true;
}

std::int64_t DeviceCallTransport::cameraHeight(std::uint32_t reported, PixelFormat format) const {
    // Under protocol 2 the driver takes RGB24 rows bottom-up.
    const std::int64_t height = reported;
    return protocol2_ && format == PixelFormat::kRgb24 ? -height : height;
}

}  // namespace lumox
