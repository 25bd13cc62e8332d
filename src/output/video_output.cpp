// The device link of VideoOutput: open, close, the activity check, the driver
// controls and the offered-format list. Frames and audio are in
// output_thread.cpp and audio_output.cpp.
#include "output/video_output.h"

#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "common/thread_start.h"
#include "diagnostics/failure_record.h"
#include "output/device_table.h"
#include "output/output_event_sink.h"
#include "output/placeholder.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/kernel.h"

namespace lumox {
namespace {

constexpr unsigned kMutexWaitMs = 1000;
constexpr std::size_t kAudioBlockSamples = 1920;

// Failure points of an open that cannot get what it needs.
constexpr std::int32_t kSlotsMissingPoint = 181;     // "ob": the in-process frame slots
constexpr std::int32_t kMutexMissingPoint = 195;     // "s": the frame-slot mutex
constexpr std::int32_t kEventMissingPoint = 196;     // "s": the frame event
constexpr std::int32_t kNoMemoryPoint = 197;         // "s": memory during the open
constexpr std::int32_t kThreadMissingPoint = 290;    // "s": the output thread
// The driver went away while the link was open ("s").
constexpr std::int32_t kDriverLostPoint = 700;
// Between two tries to open a lost link again.
constexpr unsigned kReopenWaitMs = 250;

std::string deviceFailureTag(std::int32_t index, std::uint32_t error) {
    return "s.C" + std::to_string(index) + "E" + std::to_string(error) + "D0";
}

}  // namespace

VideoOutput::VideoOutput(std::int32_t index, const VideoFormat& initial, OutputEventSink& events)
    : index_(index),
      events_(events),
      width_(initial.width ? std::int32_t(initial.width) : 640),
      height_(initial.height ? std::int32_t(initial.height) : 360),
      fps_(initial.fps > 0.0f ? initial.fps : 30.0f),
      format_(PixelFormat::kI420),
      audioBlock_(new (std::nothrow) std::int16_t[kAudioBlockSamples]()) {}

VideoOutput::~VideoOutput() { closeLink(); }

OutputFormat VideoOutput::formatSnapshot() const {
    return OutputFormat{width_.load(), height_.load(), fps_.load(), format_.load()};
}

std::int32_t VideoOutput::openLink() {
    // The in-process slots are large: allocated without throwing, and an open
    // without them fails.
    if (!slots_.valid() || !audioBlock_) {
        RecordFailure("ob", kSlotsMissingPoint);
        return kOutOfResources;
    }
    std::int32_t result = kOutOfResources;
    try {
        std::unique_lock lock(linkMutex_);
        result = openDevices();
    } catch (const std::bad_alloc&) {
        RecordFailure("s", kNoMemoryPoint);
        return kOutOfResources;
    }
    if (result != 0) return result;

    running_.store(true);
    if (!startThread(thread_, [this] { outputLoop(); })) {
        running_.store(false);
        RecordFailure("s", kThreadMissingPoint);
        return kOutOfResources;
    }
    return 0;
}

std::int32_t VideoOutput::openDevices() {
    mutex_ = platform::NamedMutex::create(vdev::mutexName(index_));
    if (!mutex_) {
        RecordFailure("s", kMutexMissingPoint);
        return kOutOfResources;
    }
    event_ = platform::NamedEvent::create(vdev::eventName(index_), true);
    if (!event_) {
        RecordFailure("s", kEventMissingPoint);
        return kOutOfResources;
    }
    // Built once; a link opened again keeps it.
    if (!placeholder_) placeholder_ = std::make_unique<Placeholder>();
    if (index_ == 0) enumerateDevices();

    std::uint32_t error = 0;
    microphone_ = platform::Device::open(microphonePath(index_), error);
    if (!microphone_) {
        RecordFailure(deviceFailureTag(index_, error), 249);
        return kMicrophoneOpenFailed;
    }
    std::size_t returned = 0;
    const std::uint32_t micOpen[2] = {vdev::kMicrophoneOpenWord, std::uint32_t(index_)};
    microphone_->control(vdev::kIoctlOpen, micOpen, sizeof micOpen, nullptr, 0, returned);
    const std::uint32_t micQuery = 0;
    std::uint32_t micStatus = 0;
    if (!microphone_->control(vdev::kIoctlQuery, &micQuery, sizeof micQuery, &micStatus, sizeof micStatus, returned)) {
        RecordFailure("s", 259);
        microphone_.reset();
        return kMicrophoneQueryFailed;
    }
    if (returned < sizeof micStatus) micStatus = 0;

    if (index_ >= 0 && index_ < vdev::kInstances) {
        section_ = platform::SharedSection::open(vdev::kSectionNames[std::size_t(index_)], vdev::kSectionSize);
        if (section_ && vdev::loadWord(section_->data(), vdev::kVersion) == vdev::kSectionVersion) {
            view_ = section_->data();
        } else {
            section_.reset();
        }
    }

    if (view_) {
        std::memset(view_ + vdev::kSlot0, 0, 2 * vdev::kSlotSize);
        vdev::storeByte(view_, vdev::kEngineAttached, 1);
        const std::uint32_t width = vdev::loadWord(view_, vdev::kRequestedWidth);
        const std::int32_t height = std::int32_t(vdev::loadWord(view_, vdev::kRequestedHeight));
        const float fps = vdev::loadFloat(view_, vdev::kRequestedFps);
        const std::uint32_t format = vdev::loadWord(view_, vdev::kRequestedFormat);
        if (width != 0 && width <= 0x7fffffffu && formatFitsSlot(std::int32_t(width), height, pixelFormatOf(std::int32_t(format)))) {
            reconfigure(fps, std::int32_t(width), height, pixelFormatOf(std::int32_t(format)));
        } else {
            if (width != 0) refuseFormat(width, height, format);
            reconfigure(30.0f, 640, 360, PixelFormat::kYuy2);
        }
        if (micStatus != 1) {
            RecordFailure("s", 278);
            return kNotReady;
        }
    } else {
        camera_ = platform::Device::open(cameraPath(index_), error);
        if (!camera_) {
            RecordFailure(deviceFailureTag(index_, error), 285);
            return kCameraOpenFailed;
        }
        const std::uint32_t cameraOpen[2] = {vdev::kCameraWord, std::uint32_t(index_)};
        camera_->control(vdev::kIoctlOpen, cameraOpen, sizeof cameraOpen, nullptr, 0, returned);
        std::uint32_t reply[8] = {};
        if (!queryCamera(reply, 32)) {
            RecordFailure("s", 296);
            camera_.reset();
            return kCameraQueryFailed;
        }
        const std::uint32_t protocol = reply[0];
        if (protocol < vdev::kProtocol2) {
            RecordFailure("s", 302);
            return kProtocolTooOld;
        }
        protocol2_ = protocol == vdev::kProtocol2;
        std::int64_t width = reply[1];
        const PixelFormat format = reply[4] ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
        std::int64_t height = cameraHeight(reply[2], format);
        if (width == 0 || height == 0) {
            width = 640;
            height = cameraHeight(360, format);
        }
        if (width <= 0x7fffffff && std::llabs(height) <= 0x7fffffff &&
            formatFitsSlot(std::int32_t(width), std::int32_t(height), format)) {
            reconfigure(vdev::intervalToFps(reply[5]), std::int32_t(width), std::int32_t(height), format);
        } else {
            refuseFormat(width, height, formatCode(format));
            reconfigure(vdev::intervalToFps(reply[5]), 640, 360, format);
        }
        if (micStatus != 1 || (protocol != vdev::kProtocol100 && protocol != vdev::kProtocol2)) {
            RecordFailure("s", 318);
            return kNotReady;
        }
    }
    return 0;
}

void VideoOutput::closeLink() {
    if (thread_.joinable()) {
        running_.store(false);
        thread_.join();
    }
    std::unique_lock lock(linkMutex_);
    closeDevices();
    placeholder_.reset();
}

void VideoOutput::closeDevices() {
    std::size_t returned = 0;
    if (camera_) {
        const std::uint32_t cameraClose[2] = {vdev::kCameraWord, std::uint32_t(index_)};
        camera_->control(vdev::kIoctlClose, cameraClose, sizeof cameraClose, nullptr, 0, returned);
        camera_.reset();
    }
    if (microphone_) {
        microphone_->control(vdev::kIoctlClose, nullptr, 0, nullptr, 0, returned);
        microphone_.reset();
    }
    if (view_) {
        vdev::storeByte(view_, vdev::kEngineAttached, 0);
        view_ = nullptr;
    }
    section_.reset();
    mutex_.reset();
    event_.reset();
}

bool VideoOutput::linkLost() {
    return (microphone_ && microphone_->lost()) || (camera_ && camera_->lost());
}

void VideoOutput::recoverLink() {
    if (!lost_) {
        // Frames would go nowhere (the old section, a closed device): let go
        // of everything the old driver gave.
        lost_ = true;
        RecordFailure("s", kDriverLostPoint);
        std::unique_lock lock(linkMutex_);
        closeDevices();
    }
    platform::sleepMilliseconds(kReopenWaitMs);
    if (!running_.load()) return;
    std::unique_lock lock(linkMutex_);
    if (openDevices() == 0)
        lost_ = false;
    else
        closeDevices();
}

bool VideoOutput::queryCamera(std::uint32_t (&reply)[8], std::size_t inputSize) {
    std::memset(reply, 0, sizeof reply);
    if (!camera_) return false;
    const std::uint32_t query[8] = {vdev::kCameraWord, std::uint32_t(index_), 0, 0, 0, 0, 0, 0};
    std::size_t returned = 0;
    std::uint8_t bytes[vdev::kCameraQueryReplySize] = {};
    if (!camera_->control(vdev::kIoctlQuery, query, inputSize, bytes, sizeof bytes, returned)) return false;
    // Words the driver did not return stay 0.
    std::memcpy(reply, bytes, sizeof bytes);
    return true;
}

bool VideoOutput::isCameraActive() {
    std::shared_lock lock(linkMutex_);
    if (view_) {
        if (vdev::loadWord(view_, vdev::kCapability) >= 2) return vdev::loadByte(view_, vdev::kStreamState) == 2;
        return vdev::loadWord(view_, vdev::kClientCount) != 0;
    }
    if (!camera_) return false;
    std::uint32_t reply[8];
    if (!queryCamera(reply, 8)) return false;
    return reply[3] != 0 || reply[0] == vdev::kProtocol2;
}

void VideoOutput::forwardDriverControls(std::uint32_t value, std::uint32_t flag) {
    if (value != lastValue_) {
        lastValue_ = value;
        events_.OnOutputValue(std::int32_t(value));
    }
    const bool truth = flag != 0;
    if (truth != lastFlag_) {
        lastFlag_ = truth;
        events_.OnOutputFlag(truth ? 1 : 0);
    }
}

bool VideoOutput::sectionMapped() const {
    std::shared_lock lock(linkMutex_);
    return view_ != nullptr;
}

std::uint32_t VideoOutput::capability() const {
    std::shared_lock lock(linkMutex_);
    return view_ ? vdev::loadWord(view_, vdev::kCapability) : 0;
}

bool VideoOutput::writeOfferedFormats(const std::vector<VideoFormat>& formats) {
    std::shared_lock lock(linkMutex_);
    if (!mutex_ || mutex_->lock(kMutexWaitMs) != platform::WaitResult::kSignalled) return false;
    if (view_) {
        std::size_t count = 0;
        for (const VideoFormat& format : formats) {
            if (count == vdev::kMaxFormats) break;
            const std::size_t entry = vdev::kFormats + count * vdev::kFormatEntrySize;
            vdev::storeWord(view_, entry, format.width);
            vdev::storeWord(view_, entry + 4, format.height);
            const float rate = format.fps * 1000.0f;
            vdev::storeWord(view_, entry + 8, rate > 0.0f && rate < 4.0e9f ? std::uint32_t(rate) : 0u);
            vdev::storeWord(view_, entry + 12, 0);
            ++count;
        }
        vdev::storeWord(view_, vdev::kFormatCount, std::uint32_t(count));
    }
    mutex_->unlock();
    return true;
}

void VideoOutput::refuseFormat(std::int64_t width, std::int64_t height, std::int64_t format) {
    if (refused_[0] == width && refused_[1] == height && refused_[2] == format) return;
    refused_[0] = width;
    refused_[1] = height;
    refused_[2] = format;
    // A size whose frame would not fit a slot is never applied.
    RecordFailure("s", 724);
}

}  // namespace lumox
