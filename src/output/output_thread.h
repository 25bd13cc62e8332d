#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/mutex.h"
#include "output/placeholder.h"

namespace lumox {

class CameraFormat;
class DeviceLink;
class InProcessSlots;

// The thread that keeps the virtual camera fed while the link is open: the
// placeholder while no phone streams (or the blank frame), the waiting frame
// while one does, and reopening the link when the driver went away and came
// back. It owns the placeholder, whose canvas it keeps in the camera's
// current format.
class OutputThread {
public:
    OutputThread(DeviceLink& link, InProcessSlots& slots, CameraFormat& format);
    // Stops the thread if it still runs.
    ~OutputThread();
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    // Builds the placeholder once, its font loaded; a link opened again keeps
    // it. False, and no placeholder, when its font could not be loaded for
    // want of memory. Throws std::bad_alloc only.
    bool preparePlaceholder();
    // After stop.
    void releasePlaceholder();
    // False when the system gives no thread.
    bool start();
    // Joins the thread. Safe to call more than once.
    void stop();

    void setStreaming(bool streaming) { streaming_.store(streaming); }
    void setBlank(bool blank) { blank_.store(blank); }
    bool streaming() const { return streaming_.load(); }

    // One tick: a placeholder or blank frame, or the next frame of a
    // streaming phone. Normally the thread's; tests run one while it idles.
    bool produceFrame();

private:
    void loop() noexcept;
    // One activity check and the ticks that follow it.
    void ticks();
    // Closes a lost link, then tries to open it again.
    void recoverLink();
    bool produceFrameLocked() REQUIRES(tickMutex_);
    void produceBlank() REQUIRES(tickMutex_);
    void writeFrame(const Placeholder::Frame& frame);
    // Rebuilds the placeholder's canvas when the camera's format changed.
    void followFormat() REQUIRES(tickMutex_);

    DeviceLink& link_;
    InProcessSlots& slots_;
    CameraFormat& format_;

    // One tick at a time; guards the placeholder, the canvas generation and
    // the fill mode.
    Mutex tickMutex_;
    std::unique_ptr<Placeholder> placeholder_ GUARDED_BY(tickMutex_);
    std::uint32_t canvasGeneration_ GUARDED_BY(tickMutex_) = 0;  // the format generation the canvas was built for
    std::int32_t fillMode_ GUARDED_BY(tickMutex_) = 0;           // what drawBlank last wrote
    bool scratchDiscarded_ GUARDED_BY(tickMutex_) =
        false;  // the scratch's pages were given back since it was last drawn in

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<bool> blank_{false};
    bool lost_ = false;  // the thread's: the link was lost and is not open again yet
};

}  // namespace lumox
