#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/video_format.h"
#include "diagnostics/failure_points.h"
#include "output/device_contract.h"
#include "output/output_format.h"

namespace lumox {

namespace platform {
class Device;
class NamedEvent;
class NamedMutex;
}  // namespace platform

class CameraFormat;
class DeviceTable;
class DriverControls;
class FrameTransport;
class InProcessSlots;

// One instance's link to the virtual camera and microphone driver: the
// frame-slot mutex and the frame event, the microphone device, and the frame
// transport the driver offers (its shared section, else device calls on the
// camera device).
//
// The link objects belong to the output thread while it runs: when the
// driver goes away, that thread closes the link and opens it again once the
// driver is back (reopen). Other threads use the link under the shared lock
// (share, hold); open, reopen and close take the exclusive one. The output
// thread itself reads the objects without the lock.
class DeviceLink {
public:
    // `devices` is shared with the process's other instances and outlives the link.
    DeviceLink(std::int32_t index, DeviceTable& devices, InProcessSlots& slots, CameraFormat& format,
               DriverControls& controls);
    // Closes the link if it is still open.
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Creates the kernel objects, fills the device table (instance 0), opens
    // the microphone and the transport: 0, or an open result (recorded).
    // What was opened stays until close. Throws std::bad_alloc only.
    std::int32_t open();
    // Output thread: closes what is left of a lost link and opens it again;
    // false (and closed) when the driver is not back.
    bool reopen();
    // Detaches the transport, closes the microphone, drops the kernel
    // objects. Safe to call more than once.
    void close();

    // What the frame writer holds from chooseFrameSlot to publishFrame: the
    // link stays in place, and no other engine thread writes the slots.
    class Hold {
    public:
        explicit Hold(const DeviceLink& link);

    private:
        std::shared_lock<std::shared_mutex> link_;
        std::unique_lock<std::mutex> slots_;
    };
    Hold hold() const { return Hold(*this); }
    std::shared_lock<std::shared_mutex> share() const { return std::shared_lock(mutex_); }

    // Under share or hold, or on the output thread.
    FrameTransport* transport() const { return transport_.get(); }
    platform::Device* microphone() const { return microphone_.get(); }
    platform::NamedMutex* slotMutex() const { return slotMutex_.get(); }
    // The driver has gone: a device of the link is lost.
    bool lost() const;
    // Tells the driver (or the output thread) that a frame was published.
    void signalFrame();
    void resetFrameSignal();
    // The slots frames are published in (the in-process ones without a
    // transport).
    vdev::SlotRef frameSlot(int which) const;
    // For the frame writer, under hold: see FrameTransport. Empty without a
    // transport.
    vdev::SlotRef chooseFrameSlot(const FailurePoint& timeoutPoint);
    void publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp);
    void abandonFrameSlot(const vdev::SlotRef& slot);

    // These take the shared lock themselves.
    bool cameraActive() const;
    bool sectionMapped() const;
    std::uint32_t capability() const;
    // Replaces the offered-format list (written in section mode) under the
    // frame-slot mutex; false when the mutex was not obtained. The list is
    // kept and written again into every section a later open attaches.
    bool writeOfferedFormats(const std::vector<VideoFormat>& formats);
    // Empties both frame slots for `format`.
    void clearFrames(const OutputFormat& format);

private:
    // Under the exclusive lock.
    std::int32_t openLocked();
    void closeLocked();
    void restoreOfferedFormats();

    const std::int32_t index_;
    DeviceTable& devices_;
    InProcessSlots& slots_;
    CameraFormat& format_;
    DriverControls& controls_;

    mutable std::shared_mutex mutex_;  // the link objects below
    std::unique_ptr<platform::NamedMutex> slotMutex_;
    std::unique_ptr<platform::NamedEvent> frameEvent_;
    std::unique_ptr<platform::Device> microphone_;
    std::vector<VideoFormat> offered_;  // the list written last
    std::unique_ptr<FrameTransport> transport_;
};

}  // namespace lumox
