#pragma once

#include <cstdint>
#include <vector>

#include "common/video_format.h"
#include "output/camera_format.h"
#include "output/device_contract.h"
#include "output/device_link.h"
#include "output/driver_controls.h"
#include "output/in_process_slots.h"
#include "output/microphone_writer.h"
#include "output/open_result.h"
#include "output/output_format.h"
#include "output/output_thread.h"

namespace lumox {

class DeviceTable;
class OutputEventSink;

// One instance's virtual camera and microphone, as the engine uses them: the
// camera format, the in-process frame slots, the device link, the output
// thread and the microphone writer, each with its own state. This class
// wires them and passes calls on.
class VideoOutput {
public:
    // Open results.
    static constexpr std::int32_t kMicrophoneOpenFailed = kOpenMicrophoneFailed;
    static constexpr std::int32_t kMicrophoneQueryFailed = kOpenMicrophoneQueryFailed;
    static constexpr std::int32_t kCameraOpenFailed = kOpenCameraFailed;
    static constexpr std::int32_t kCameraQueryFailed = kOpenCameraQueryFailed;
    static constexpr std::int32_t kNotReady = kOpenNotReady;
    static constexpr std::int32_t kProtocolTooOld = kOpenProtocolTooOld;
    // Memory, a thread or a kernel object could not be had (the failure
    // record says which); the engine uses the same code for its own thread.
    static constexpr std::int32_t kOutOfResources = kOpenOutOfResources;

    // `devices`, the process's device table, outlives the output.
    VideoOutput(std::int32_t index, const VideoFormat& initial, OutputEventSink& events, DeviceTable& devices);
    // Closes the link (output thread first) if it is still open.
    ~VideoOutput();
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    // Opens the devices, maps the section, builds the animation and starts the
    // output thread: 0, or -1 ... -7. Throws nothing: memory, a kernel object
    // or the thread that cannot be had is -7 with a failure record.
    std::int32_t openLink();
    // Stops the output thread, then closes the devices, the section and the
    // kernel objects. Safe to call more than once.
    void closeLink();

    // True while an application reads the virtual camera.
    bool isCameraActive() { return link_.cameraActive(); }

    void setStreaming(bool streaming) { thread_.setStreaming(streaming); }
    void setBlank(bool blank) { thread_.setBlank(blank); }
    bool streaming() const { return thread_.streaming(); }
    // Empties both frame slots of the current mode (black for YUY2, zeros
    // otherwise) over the bytes a frame of the current format reaches.
    void clearFrames() { link_.clearFrames(format_.snapshot()); }

    // Writes decoded 16-bit mono PCM to the virtual microphone.
    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) {
        microphone_.write(samples, byteCount);
    }

    // The current output format (what the reading application opened).
    std::int32_t outputWidth() const { return format_.width(); }
    std::int32_t outputHeight() const { return format_.height(); }  // negative for bottom-up rows
    float outputFps() const { return format_.fps(); }
    PixelFormat outputFormat() const { return format_.format(); }
    // The four fields read without the mutex, as one snapshot.
    OutputFormat formatSnapshot() const { return format_.snapshot(); }
    // Moves on with every change of the output format.
    std::uint32_t formatGeneration() const { return format_.generation(); }

    bool sectionMapped() const { return link_.sectionMapped(); }
    // The driver's capability word; 0 when no section is mapped.
    std::uint32_t capability() const { return link_.capability(); }
    // Replaces the offered-format list in the section under the frame-slot
    // mutex (1000 ms); false when the mutex was not obtained.
    bool writeOfferedFormats(const std::vector<VideoFormat>& formats) { return link_.writeOfferedFormats(formats); }

    // Driver values towards the phone: each is passed on when it changes
    // (the flag as a truth value).
    void forwardDriverControls(std::uint32_t value, std::uint32_t flag) { controls_.forward(value, flag); }

    // Sets the output format under the frame-slot mutex (the placeholder
    // canvas follows); false (nothing changed) on a mutex timeout or a size
    // that does not fit a slot.
    bool reconfigure(float fps, std::int32_t width, std::int32_t height, PixelFormat format);
    // Hands one finished frame to the driver.
    void writeFrame(const std::uint8_t* bytes, std::int32_t byteCount);
    // One tick of the output thread.
    bool produceFrame() { return thread_.produceFrame(); }

    // What the frame writer holds while it writes one frame, from
    // chooseFrameSlot to publishFrame: the device link stays in place (no
    // reopening), and no other engine thread writes the section's slots.
    using LinkHold = DeviceLink::Hold;
    LinkHold holdLink() const { return link_.hold(); }

    // For the frame writer, under holdLink. The slot a new phone frame goes to: in section
    // mode the free (or older) section slot; in device-call mode a free
    // in-process slot, chosen under the frame-slot mutex. An empty ref when
    // none is free or the mutex timed out (recorded as `timeoutPoint`).
    vdev::SlotRef chooseFrameSlot(const FailurePoint& timeoutPoint) { return link_.chooseFrameSlot(timeoutPoint); }
    // Publishes a frame the writer has put into a slot chosen above (byte
    // count, stamp, then `ready`) and tells the driver (or the output thread).
    void publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp) {
        link_.publishFrame(slot, byteCount, stamp);
    }
    // Gives back a slot chosen above whose frame is not published.
    void abandonFrameSlot(const vdev::SlotRef& slot) { link_.abandonFrameSlot(slot); }
    // Tells the driver (or the output thread) that a frame was published.
    void signalFrame() { link_.signalFrame(); }

    // The slots frames are published in: the section's in section mode, the
    // in-process ones otherwise (tests look at them).
    vdev::SlotRef frameSlot(int which) const { return link_.frameSlot(which); }
    vdev::SlotRef inProcessSlot(int which) const { return slots_.slot(which); }
    std::uint8_t* sectionView() const;
    const AudioDrift& audioDrift() const { return microphone_.drift(); }

private:
    CameraFormat format_;
    DriverControls controls_;
    InProcessSlots slots_;
    DeviceLink link_;
    OutputThread thread_;
    MicrophoneWriter microphone_;
};

}  // namespace lumox
