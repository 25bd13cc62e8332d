#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_ring.h"
#include "frame_judge.h"
#include "images.h"
#include "options.h"

namespace lumox::platform {
class NamedEvent;
class NamedMutex;
class SharedSection;
}  // namespace lumox::platform

namespace lumox::vcam {

// One device request's answer: status 0 is success.
// One size the engine lists in the section; fps 0 when it gave none.
struct OfferedSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float fps = 0.0f;
};

struct Reply {
    std::uint32_t status = 0;
    std::vector<std::uint8_t> output;
};

// The driver side of one engine instance: its kernel objects, its section
// (section mode), its camera and microphone devices, the consumer of its
// frames and the application that has the camera open.
class Instance {
public:
    Instance(int index, const Options& options);
    ~Instance();

    // Creates the mutex, the event and (when configured) the section.
    bool create(std::string& error);
    // Stops the consumer and removes the kernel objects' names.
    void destroy();

    // One device call: its code, input and the caller's output capacity.
    // Every buffer is checked against the contract; a breach is reported as
    // a violation line (and answered as before).
    Reply onMicrophone(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity);
    // `receiveMs`: how long the request took to arrive (a frame's transfer).
    Reply onCamera(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                   double receiveMs);

    void setApplication(const Application& application);
    void setControlValue(std::uint32_t value);
    void setControlFlag(std::uint32_t flag);
    // While held, frames stay in their slots; when consumption resumes, the
    // frames the events announced meanwhile are read at once.
    void setHold(bool hold);
    void printSlots();
    // The format list the engine wrote into the section, read under the mutex.
    void printFormats();
    // Holds the frame-slot mutex on a thread of its own, for `ms`
    // milliseconds or, with kUntilUnlock, until releaseMutex().
    static constexpr int kUntilUnlock = -1;
    void holdMutex(int ms);
    void releaseMutex();
    void printStats(bool always);
    bool snapshot(const std::string& path);

    // The sound the engine writes to the microphone, for the PipeWire node;
    // fed whether or not one reads it. Lives as long as the instance.
    AudioRing& microphoneRing() { return microphoneRing_; }

    // The sizes the engine lists in the section (at most the section's
    // capacity, each checked to fit a frame slot); empty without a section.
    std::vector<OfferedSize> offeredSizes();
    // True when the newest frame has this layout (width, top-down height, format).
    bool hasFrameOf(std::int32_t width, std::int32_t height, std::int32_t format);
    // Copies the newest frame into `out` when it has this layout (width,
    // top-down height, format), turning bottom-up rows the right way up.
    // Returns the bytes written, 0 when no such frame has arrived or it does
    // not fit `capacity`.
    std::size_t copyNewestFrame(std::uint8_t* out, std::size_t capacity, std::int32_t width, std::int32_t height,
                                std::int32_t format);

private:
    void consumeLoop();
    // One wake on the frame event in section mode: the slots are read only
    // now, older frame first (or, while held, only looked at).
    void readSlots(double woke);
    void lookAtHeldSlots();
    void publishApplication();
    // The frame layout the engine is to write after being told of
    // `application_`: in section mode the requested format (kept while no
    // application has the camera), in device-call mode the write reply's.
    Geometry expectedGeometry() const;
    // Records a frame (size from the slot's byte count or the call) that
    // matched `geometry`.
    void keepFrame(const std::uint8_t* bytes, std::size_t size, const Geometry& geometry, int slot,
                   std::uint32_t byteCount, float stamp, double latencyMs);
    void violation(const char* what, const std::string& details);

    const int index_;
    const Options& options_;
    std::unique_ptr<platform::NamedMutex> mutex_;
    std::unique_ptr<platform::NamedEvent> event_;
    std::unique_ptr<platform::SharedSection> section_;
    std::uint8_t* view_ = nullptr;
    bool validSection_ = false;

    std::mutex stateMutex_;  // everything below
    Application application_;
    std::uint32_t controlValue_;
    std::uint32_t controlFlag_;
    std::vector<std::uint8_t> lastFrame_;
    std::size_t lastSize_ = 0;
    Geometry lastGeometry_;
    Geometry due_;         // what expectedGeometry() gave last
    FrameJudge judge_;     // the layouts a frame may have
    HeldSlots heldSlots_;  // the consumer thread's alone
    std::uint64_t frames_ = 0;
    std::uint64_t framesReported_ = 0;
    double latencySum_ = 0.0;
    double statsSince_ = 0.0;
    double heldBytes_ = 0.0;
    double heldAt_ = 0.0;
    std::size_t backlogIndex_ = 0;
    std::uint64_t audioBytes_ = 0;
    std::uint64_t audioWrites_ = 0;
    WavWriter wav_;
    AudioRing microphoneRing_;  // written under stateMutex_, read by the PipeWire node

    std::atomic<bool> hold_{false};
    std::atomic<bool> rescan_{false};  // read the slots without waiting for the event
    std::atomic<std::uint64_t> violations_{0};
    std::atomic<bool> running_{false};
    std::thread consumer_;
    std::thread locker_;
    std::mutex lockerMutex_;  // unlockAsked_
    std::condition_variable lockerWake_;
    bool unlockAsked_ = false;
};

}  // namespace lumox::vcam
