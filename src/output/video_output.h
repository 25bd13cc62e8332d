#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/video_format.h"
#include "output/audio_drift.h"
#include "output/device_contract.h"
#include "output/in_process_slots.h"
#include "output/output_format.h"

namespace lumox {

namespace platform {
class Device;
class NamedEvent;
class NamedMutex;
class SharedSection;
}  // namespace platform

class OutputEventSink;
class Placeholder;

// One instance's virtual camera and microphone: the device link, the frame
// slots, the output thread with the placeholder, and audio output.
//
// The device link (kernel objects, devices, section) belongs to the output
// thread while it runs: when the driver goes away, the thread closes the link
// and opens it again once the driver is back. Other threads use the link
// under a shared lock (`linkMutex_`), the output thread replaces it under the
// exclusive one; open and close take it too.
class VideoOutput {
public:
    // Open results.
    static constexpr std::int32_t kMicrophoneOpenFailed = -1;
    static constexpr std::int32_t kMicrophoneQueryFailed = -2;
    static constexpr std::int32_t kCameraOpenFailed = -3;
    static constexpr std::int32_t kCameraQueryFailed = -4;
    static constexpr std::int32_t kNotReady = -5;
    static constexpr std::int32_t kProtocolTooOld = -6;
    // Memory, a thread or a kernel object could not be had (the failure
    // record says which); the engine uses the same code for its own thread.
    static constexpr std::int32_t kOutOfResources = -7;

    VideoOutput(std::int32_t index, const VideoFormat& initial, OutputEventSink& events);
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
    bool isCameraActive();

    void setStreaming(bool streaming) { streaming_.store(streaming); }
    void setBlank(bool blank) { blank_.store(blank); }
    bool streaming() const { return streaming_.load(); }
    // Empties both frame slots of the current mode (black for YUY2, zeros
    // otherwise).
    void clearFrames();

    // Writes decoded 16-bit mono PCM to the virtual microphone.
    void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount);

    // The current output format (what the reading application opened).
    std::int32_t outputWidth() const { return width_.load(); }
    std::int32_t outputHeight() const { return height_.load(); }  // negative for bottom-up rows
    float outputFps() const { return fps_.load(); }
    PixelFormat outputFormat() const { return format_.load(); }
    // The four fields read without the mutex, as one snapshot.
    OutputFormat formatSnapshot() const;

    bool sectionMapped() const;
    // The driver's capability word; 0 when no section is mapped.
    std::uint32_t capability() const;
    // Replaces the offered-format list in the section under the frame-slot
    // mutex (1000 ms); false when the mutex was not obtained.
    bool writeOfferedFormats(const std::vector<VideoFormat>& formats);

    // Driver values towards the phone: each is passed on when it changes
    // (the flag as a truth value).
    void forwardDriverControls(std::uint32_t value, std::uint32_t flag);

    // Sets the output format under the frame-slot mutex and rebuilds the
    // placeholder canvas; false (nothing changed) on a mutex timeout or a size
    // that does not fit a slot.
    bool reconfigure(float fps, std::int32_t width, std::int32_t height, PixelFormat format);
    // Hands one finished frame to the driver (output thread only).
    void writeFrame(const std::uint8_t* bytes, std::int32_t byteCount);
    // One tick of the output thread.
    bool produceFrame();

    // What the frame writer holds while it writes one frame, from
    // chooseFrameSlot to publishFrame: the device link stays in place (no
    // reopening), and no other engine thread writes the section's slots.
    class LinkHold {
    public:
        explicit LinkHold(const VideoOutput& output) : link_(output.linkMutex_), writes_(output.sectionWrites_) {}

    private:
        std::shared_lock<std::shared_mutex> link_;
        std::unique_lock<std::mutex> writes_;
    };
    LinkHold holdLink() const { return LinkHold(*this); }

    // For the frame writer, under holdLink. The slot a new phone frame goes to: in section
    // mode the free (or older) section slot; in device-call mode a free
    // in-process slot, chosen under the frame-slot mutex. An empty ref when
    // none is free or the mutex timed out (recorded as `timeoutPoint`).
    vdev::SlotRef chooseFrameSlot(std::int32_t timeoutPoint);
    // Publishes a frame the writer has put into a slot chosen above (byte
    // count, stamp, then `ready`) and tells the driver (or the output thread).
    void publishFrame(const vdev::SlotRef& slot, std::uint32_t byteCount, float stamp);
    // Tells the driver (or the output thread) that a frame was published.
    void signalFrame();

    // The slots frames are published in: the section's in section mode, the
    // in-process ones otherwise (tests look at them).
    vdev::SlotRef frameSlot(int which) const;
    vdev::SlotRef inProcessSlot(int which) const;
    std::uint8_t* sectionView() const { return view_; }
    const AudioDrift& audioDrift() const { return drift_; }

private:
    // Everything of openLink before the output thread starts; also what the
    // output thread runs to open a lost link again. Under the exclusive lock.
    std::int32_t openDevices();
    // Releases the devices, the section and the kernel objects (not the
    // thread, not the placeholder). Under the exclusive lock.
    void closeDevices();
    // Output thread: the driver has gone (a device of the link is lost).
    bool linkLost();
    // Output thread: closes a lost link, then tries to open it again.
    void recoverLink();
    void outputLoop();
    // One activity check and the ticks that follow it.
    void outputTicks();
    void followRequestedFormat();
    void produceBlank();
    void refreshFromCamera();
    // Records a driver request that cannot be honoured, once per request.
    void refuseFormat(std::int64_t width, std::int64_t height, std::int64_t format);
    bool queryCamera(std::uint32_t (&reply)[8], std::size_t inputSize);
    // A height the camera device reported, signed for the row order it takes.
    std::int64_t cameraHeight(std::uint32_t reported, PixelFormat format) const;
    bool writeMicrophone(const std::int16_t* samples, std::size_t count);

    const std::int32_t index_;
    OutputEventSink& events_;

    mutable std::shared_mutex linkMutex_;  // the link objects below, up to view_
    // Engine-side writes into the section's slots (the frame writer's frame,
    // the output thread's placeholder, a clear): one thread at a time. Taken
    // after linkMutex_, before the frame-slot mutex.
    mutable std::mutex sectionWrites_;
    std::unique_ptr<platform::NamedMutex> mutex_;
    std::unique_ptr<platform::NamedEvent> event_;
    InProcessSlots slots_;
    std::unique_ptr<platform::Device> camera_;
    std::unique_ptr<platform::Device> microphone_;
    std::unique_ptr<platform::SharedSection> section_;
    std::uint8_t* view_ = nullptr;

    std::atomic<std::int32_t> width_;
    std::atomic<std::int32_t> height_;
    std::atomic<float> fps_;
    std::atomic<PixelFormat> format_;

    std::unique_ptr<Placeholder> placeholder_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    bool lost_ = false;  // output thread: the link was lost and is not open again yet

    AudioDrift drift_;
    std::unique_ptr<std::int16_t[]> audioBlock_;

    std::atomic<bool> streaming_{false};
    std::atomic<bool> blank_{false};
    bool protocol2_ = false;
    std::uint32_t lastValue_ = 0;
    bool lastFlag_ = false;
    std::int32_t fillMode_ = 0;
    std::int64_t refused_[3] = {0, 0, -1};
};

}  // namespace lumox
