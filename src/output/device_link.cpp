#include "output/device_link.h"

#include <string>

#include "diagnostics/failure_record.h"
#include "output/device_call_transport.h"
#include "output/device_table.h"
#include "output/in_process_slots.h"
#include "output/open_result.h"
#include "output/section_transport.h"
#include "output/slot_mutex.h"
#include "platform/device.h"
#include "platform/kernel.h"

namespace lumox {
namespace {

// The microphone's query answers this when it is ready.
constexpr std::uint32_t kMicrophoneReady = 1;

std::string deviceFailureTag(std::int32_t index, std::uint32_t error) {
    return failure::kMicrophoneOpen.tag + std::to_string(index) + "E" + std::to_string(error) + "D0";
}

}  // namespace

DeviceLink::DeviceLink(std::int32_t index, DeviceTable& devices, InProcessSlots& slots, CameraFormat& format,
                       DriverControls& controls)
    : index_(index), devices_(devices), slots_(slots), format_(format), controls_(controls) {}

DeviceLink::~DeviceLink() { close(); }

DeviceLink::Hold::Hold(const DeviceLink& link)
    : link_(link.mutex_), slots_(link.transport_ ? link.transport_->holdSlots() : std::unique_lock<std::mutex>()) {}

std::int32_t DeviceLink::open() {
    std::unique_lock lock(mutex_);
    closeLocked();
    return openLocked();
}

bool DeviceLink::reopen() {
    std::unique_lock lock(mutex_);
    closeLocked();
    if (openLocked() == 0) return true;
    closeLocked();
    return false;
}

void DeviceLink::close() {
    std::unique_lock lock(mutex_);
    closeLocked();
}

// From a closed link.
std::int32_t DeviceLink::openLocked() {
    bool refused = false;
    slotMutex_ = platform::NamedMutex::create(vdev::mutexName(index_), &refused);
    if (!slotMutex_) {
        RecordFailure(refused ? failure::kMutexRefused : failure::kMutexMissing);
        return kOpenOutOfResources;
    }
    frameEvent_ = platform::NamedEvent::create(vdev::eventName(index_), true, &refused);
    const TransportContext context{index_, *slotMutex_, frameEvent_.get(), slots_, format_, controls_};
    // Until the driver offers its section or its camera, frames go the
    // device-call way without a camera: into the in-process slots, never to
    // the driver. An open that stops early leaves the link so.
    transport_ = std::make_unique<DeviceCallTransport>(nullptr, context);
    if (!frameEvent_) {
        RecordFailure(refused ? failure::kEventRefused : failure::kEventMissing);
        return kOpenOutOfResources;
    }
    if (index_ == 0) devices_.enumerate();

    std::uint32_t error = 0;
    microphone_ = platform::Device::open(devices_.microphonePath(index_), error);
    if (!microphone_) {
        RecordFailure(deviceFailureTag(index_, error), failure::kMicrophoneOpen.number);
        return kOpenMicrophoneFailed;
    }
    std::size_t returned = 0;
    const std::uint32_t micOpen[2] = {vdev::kMicrophoneOpenWord, std::uint32_t(index_)};
    microphone_->control(vdev::kIoctlOpen, micOpen, sizeof micOpen, nullptr, 0, returned);
    const std::uint32_t micQuery = 0;
    std::uint32_t micStatus = 0;
    if (!microphone_->control(vdev::kIoctlQuery, &micQuery, sizeof micQuery, &micStatus, sizeof micStatus,
                              returned)) {
        // A microphone that does not answer is let go without a close call.
        RecordFailure(failure::kMicrophoneQuery);
        microphone_.reset();
        return kOpenMicrophoneQueryFailed;
    }
    if (returned < sizeof micStatus) micStatus = 0;
    const bool microphoneReady = micStatus == kMicrophoneReady;

    // The section when the driver made one of this version; device calls on
    // the camera otherwise.
    if (index_ >= 0 && index_ < vdev::kInstances) {
        auto section =
            platform::SharedSection::open(vdev::kSectionNames[std::size_t(index_)], vdev::kSectionSize, &refused);
        if (refused) RecordFailure(failure::kSectionRefused);
        if (section && vdev::loadWord(section->data(), vdev::kVersion) == vdev::kSectionVersion) {
            transport_ = std::make_unique<SectionTransport>(std::move(section), context);
            const std::int32_t result = transport_->attach(microphoneReady);
            restoreOfferedFormats();
            return result;
        }
    }
    auto camera = platform::Device::open(devices_.cameraPath(index_), error);
    if (!camera) {
        RecordFailure(deviceFailureTag(index_, error), failure::kCameraOpen.number);
        return kOpenCameraFailed;
    }
    transport_ = std::make_unique<DeviceCallTransport>(std::move(camera), context);
    return transport_->attach(microphoneReady);
}

void DeviceLink::closeLocked() {
    // The camera's close call, the microphone's, then the section; the
    // transport goes before the kernel objects it refers to.
    if (transport_) transport_->closeDevice();
    if (microphone_) {
        std::size_t returned = 0;
        microphone_->control(vdev::kIoctlClose, nullptr, 0, nullptr, 0, returned);
        microphone_.reset();
    }
    transport_.reset();
    slotMutex_.reset();
    frameEvent_.reset();
}

bool DeviceLink::lost() const { return (microphone_ && microphone_->lost()) || (transport_ && transport_->lost()); }

void DeviceLink::signalFrame() {
    if (frameEvent_) frameEvent_->set();
}

void DeviceLink::resetFrameSignal() {
    if (frameEvent_) frameEvent_->reset();
}

vdev::SlotRef DeviceLink::frameSlot(int which) const {
    return transport_ ? transport_->frameSlot(which) : slots_.slot(which);
}

vdev::SlotRef DeviceLink::chooseFrameSlot(const FailurePoint& timeoutPoint) {
    if (!transport_) return vdev::SlotRef();  // no link: the driver has gone
    return transport_->chooseFrameSlot(timeoutPoint);
}

void DeviceLink::publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) {
    if (!slot || !transport_) return;
    if (transport_->publishFrame(slot, byteCount, stamp)) signalFrame();
}

void DeviceLink::abandonFrameSlot(const vdev::SlotRef& slot) {
    if (slot && transport_) transport_->abandonFrameSlot(slot);
}

bool DeviceLink::cameraActive() const {
    std::shared_lock lock(mutex_);
    return transport_ && transport_->cameraActive();
}

bool DeviceLink::sectionMapped() const {
    std::shared_lock lock(mutex_);
    return transport_ && transport_->sectionView() != nullptr;
}

std::uint32_t DeviceLink::capability() const {
    std::shared_lock lock(mutex_);
    return transport_ ? transport_->capability() : 0;
}

bool DeviceLink::writeOfferedFormats(const std::vector<VideoFormat>& formats) {
    std::unique_lock lock(mutex_);
    offered_ = formats;
    if (!lockSlotMutex(slotMutex_.get())) return false;
    if (transport_) transport_->storeOfferedFormats(formats);
    slotMutex_->unlock();
    return true;
}

// A section the driver made again (a restart) starts with no list; it gets
// the one written last, so that its consumers see the phone's formats before
// the host chooses one again.
void DeviceLink::restoreOfferedFormats() {
    if (offered_.empty() || !transport_ || !lockSlotMutex(slotMutex_.get())) return;
    transport_->storeOfferedFormats(offered_);
    slotMutex_->unlock();
}

void DeviceLink::clearFrames(const OutputFormat& format) {
    std::shared_lock lock(mutex_);
    if (transport_)
        transport_->clearFrames(format);
    else
        slots_.clear(format);
}

}  // namespace lumox
