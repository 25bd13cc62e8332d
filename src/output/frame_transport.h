#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/video_format.h"
#include "diagnostics/failure_points.h"
#include "output/device_contract.h"
#include "output/output_format.h"

namespace lumox {

namespace platform {
class NamedEvent;
class NamedMutex;
}  // namespace platform

class CameraFormat;
class DriverControls;
class InProcessSlots;

// What a transport works with besides its own driver object. The device link
// owns the kernel objects, the output the rest; all of it outlives the
// transport. The frame event is null when the open could not create it.
struct TransportContext {
    std::int32_t index;
    platform::NamedMutex& slotMutex;
    platform::NamedEvent* frameEvent;
    InProcessSlots& slots;
    CameraFormat& format;
    DriverControls& controls;
};

// How frames reach the driver once the link is open: through the shared
// section's two slots (SectionTransport) or by device calls on the camera
// (DeviceCallTransport). The device link owns the one in use; the output
// thread calls it without the link lock (it alone replaces the link), other
// threads under the link's shared lock. Destroying a transport detaches it
// from the driver.
class FrameTransport {
public:
    virtual ~FrameTransport() = default;

    // Takes the format the driver asks for and checks that the driver is
    // ready: 0, or an open result (recorded). The transport stays in place
    // either way, to be closed with the link.
    virtual std::int32_t attach(bool microphoneReady) = 0;
    // True once the driver's end is gone for good.
    virtual bool lost() = 0;
    // Ends the transport's own device calls (the camera's close call) ahead
    // of the microphone's close; a section is let go only when the transport
    // is destroyed, after it.
    virtual void closeDevice() {}
    // True while an application reads the camera.
    virtual bool cameraActive() = 0;

    // The mapped section; null when frames go by device calls.
    virtual std::uint8_t* sectionView() const = 0;
    // The driver's capability word; 0 without a section.
    virtual std::uint32_t capability() const = 0;
    // Writes the offered-format list, the caller holding the frame-slot mutex.
    virtual void storeOfferedFormats(const std::vector<VideoFormat>& formats) = 0;

    // Held by the frame writer from chooseFrameSlot to publishFrame, so that
    // no other engine thread writes the slot it fills meanwhile.
    virtual std::unique_lock<std::mutex> holdSlots() = 0;
    // The slots frames are published in.
    virtual vdev::SlotRef frameSlot(int which) const = 0;
    // The slot the next phone frame goes to; empty when none is free or the
    // frame-slot mutex timed out (recorded as `timeoutPoint`).
    virtual vdev::SlotRef chooseFrameSlot(const FailurePoint& timeoutPoint) = 0;
    // Publishes a filled slot (byte count, stamp, then `ready`); false when
    // the frame was dropped instead (cleared while it was filled).
    virtual bool publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) = 0;
    // Gives back a slot chosen above without publishing it (its frame was
    // scaled for a format the output has left). Section slots are chosen
    // without being claimed: nothing to give back.
    virtual void abandonFrameSlot(const vdev::SlotRef&) {}
    // Empties both slots for `format`, over the bytes a frame of its size
    // reaches.
    virtual void clearFrames(const OutputFormat& format) = 0;

    // The output thread's side. Hands one finished frame to the driver and
    // follows the format the driver then asks for.
    virtual void writeFrame(const std::uint8_t* bytes, std::size_t size) = 0;
    // One tick while a phone streams; false when nothing could be passed on.
    virtual bool streamTick() = 0;
    // A blank tick with nothing to write: takes the size the camera reports.
    // True when the size changed.
    virtual bool refreshFormat() = 0;
};

}  // namespace lumox
