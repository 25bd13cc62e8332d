/*
 * Plays the driver's side of one virtual camera and microphone. Frames reach keepFrame by two
 * ways: a consumer thread reads them from the shared section's slots, or onCamera receives them as
 * device calls. Both ask judge_ which layout a frame has, and printStats, snapshot and
 * copyNewestFrame work from what keepFrame stored. stateMutex_ guards the application, the judge,
 * the newest frame and the counters, while the named mutex guards the section words shared with
 * the engine. Where both are needed, stateMutex_ is taken first. create must succeed before the
 * other calls, and destroy stops the threads before the shared objects go.
 */
#include "instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "call_checks.h"
#include "console.h"
#include "contract/device_contract.h"
#include "frame_rules.h"
#include "little_endian.h"
#include "platform/kernel.h"
#include "violation.h"

namespace lumox::vcam {
namespace {

// These match the Windows error codes ERROR_INVALID_FUNCTION, ERROR_GEN_FAILURE and
// ERROR_INVALID_PARAMETER, and go into a reply's status when a call is refused.
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInvalidParameter = 87;
// The microphone's sound: 16-bit mono at 48 kHz. The ring holds 250 ms and
// its reader plays at most 60 ms behind the newest sample.
constexpr std::size_t kMicrophoneRate = 48000;
// In samples, the ring holds 48000 / 4 = 12000 and the latency limit is 48000 * 60 / 1000 = 2880.
constexpr std::size_t kMicrophoneRingSamples = kMicrophoneRate / 4;
constexpr std::size_t kMicrophoneLatencySamples = kMicrophoneRate * 60 / 1000;
// Samples converted from the device's bytes at a time.
constexpr std::size_t kConvertChunk = 480;
// How long the consumer waits for the frame event before it looks at its
// running flag again.
constexpr int kEventWaitMs = 50;
// How often the consumer looks at the running flag without a section.
constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr int kMutexWaitMs = 1000;
constexpr std::uint8_t kStreaming = 2;
// The layouts due until an application asks for one, for the section and for device calls.
constexpr Geometry kDefaultSectionGeometry{640, 360, std::int32_t(vdev::FrameFormat::kYuy2)};
constexpr Geometry kDefaultDeviceGeometry{640, 360, std::int32_t(vdev::FrameFormat::kRgb24)};

// A digest of the format list (count and entries) as it stands.
std::uint32_t formatListDigest(const std::uint8_t* view) {
    // FNV-1a, taken a 32-bit word at a time. It runs over the whole table and not just the listed
    // entries, so a change behind the count shows too.
    std::uint32_t hash = 2166136261u;
    const std::size_t end = vdev::kFormats + vdev::kMaxFormats * vdev::kFormatEntrySize;
    for (std::size_t at = vdev::kFormatCount; at < end; at += 4) {
        hash ^= vdev::loadWord(view, at);
        hash *= 16777619u;
    }
    return hash;
}

// The device's little-endian 16-bit samples into the ring.
void feedRing(AudioRing& ring, const std::uint8_t* bytes, std::size_t size) {
    std::int16_t chunk[kConvertChunk];
    // Bytes are joined low byte first, whatever the host's order. 1000 bytes make 500 samples,
    // written as chunks of 480 and 20. An odd last byte is left out.
    for (std::size_t at = 0; at + 1 < size;) {
        std::size_t count = 0;
        for (; count < kConvertChunk && at + 1 < size; ++count, at += 2)
            chunk[count] = std::int16_t(std::uint16_t(bytes[at] | (bytes[at + 1] << 8)));
        ring.write(chunk, count);
    }
}

double seconds() {
    // The steady clock does not jump when the system time is set, so differences between two
    // readings can be trusted as durations. The value itself is not a time of day.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint32_t word(const std::vector<std::uint8_t>& input, std::size_t at) {
    // Used for log lines only. A request too short to hold the word shows as 4294967295 instead of
    // being read past its end.
    return input.size() >= at + 4 ? readU32(input.data() + at) : 0xffffffffu;
}

std::uint32_t fpsToInterval(float fps) {
    // The interval is in units of 100 ns: 30 fps gives 10000000 / 30 = 333333. A rate that is
    // zero, negative or not finite gives 0, which also avoids a division by zero.
    return fps > 0.0f && std::isfinite(fps) ? std::uint32_t(10'000'000.0f / fps) : 0u;
}

}  // namespace

Instance::Instance(int index, const Options& options)
    : index_(index),
      options_(options),
      application_(options.application),
      controlValue_(options.controlValue),
      controlFlag_(options.controlFlag),
      microphoneRing_(kMicrophoneRingSamples, kMicrophoneLatencySamples) {}

Instance::~Instance() { destroy(); }

// Builds the shared objects, then the state that depends on them, and starts the consumer last,
// because that thread reads view_, validSection_ and event_ without a lock. On failure no thread
// is running, and destroy releases whatever was made so far.
bool Instance::create(std::string& error) {
    mutex_ = platform::NamedMutex::create(vdev::mutexName(index_));
    event_ = platform::NamedEvent::create(vdev::eventName(index_), true);
    if (!mutex_ || !event_) {
        error = "kernel-objects";
        return false;
    }
    // A named event may still be held by another process, so a signal left from earlier is dropped
    // before the first wait.
    event_->reset();
    // A version given in the options is enough to make a section, even without section mode.
    const bool wantSection = options_.sectionMode || options_.sectionVersion >= 0;
    if (wantSection) {
        // A section an engine still holds from an earlier driver is taken
        // over (and cleared below), so that both sides keep meeting in it.
        section_ = platform::SharedSection::create(vdev::kSectionNames[std::size_t(index_)], vdev::kSectionSize);
        if (!section_) {
            error = "section";
            return false;
        }
        view_ = section_->data();
        std::memset(view_, 0, vdev::kSectionSize);
        // The section is cleared first and the version is stored after the capability. With a
        // version other than kSectionVersion the section exists, but validSection_ stays false and
        // the consumer leaves its slots alone.
        const std::uint32_t version =
            options_.sectionVersion >= 0 ? std::uint32_t(options_.sectionVersion) : vdev::kSectionVersion;
        vdev::storeWord(view_, vdev::kCapability, options_.capability);
        vdev::storeWord(view_, vdev::kVersion, version);
        validSection_ = version == vdev::kSectionVersion;
    }
    // Sized once for the largest slot. keepFrame cuts its copy to this size and never has to grow
    // the buffer.
    lastFrame_.resize(vdev::kSlotDataSize);
    // The default must be in due_ before expectedGeometry runs, since that returns due_ itself
    // when no application is set.
    due_ = options_.sectionMode && validSection_ ? kDefaultSectionGeometry : kDefaultDeviceGeometry;
    due_ = expectedGeometry();
    judge_.expect(due_);
    statsSince_ = seconds();
    heldAt_ = statsSince_;
    // Only the first instance records its sound. For the others wav_ stays closed and its append
    // does nothing.
    if (index_ == 0 && !options_.wav.empty() && !wav_.open(options_.wav)) {
        error = "wav";
        return false;
    }
    publishApplication();
    // Set before the thread starts, or the loop could see false and end at once.
    running_.store(true);
    consumer_ = std::thread([this] { consumeLoop(); });
    return true;
}

// Both threads use the named objects and the view, so they are joined before anything is reset.
// releaseMutex wakes a locker that may be waiting without a time limit, without which its join
// would never return. A second call finds nothing to join and does no harm, which matters because
// the destructor calls this too.
void Instance::destroy() {
    running_.store(false);
    if (consumer_.joinable()) consumer_.join();
    releaseMutex();
    if (locker_.joinable()) locker_.join();
    // Each object's name goes with its last user: here, unless an engine
    // still holds it.
    mutex_.reset();
    event_.reset();
    section_.reset();
    view_ = nullptr;
}

// Writes the whole request into the section: the application's format, the control words and the
// stream state. Callers hold stateMutex_, except create, which runs before the consumer exists.
// Code that already holds the named mutex must not wait for stateMutex_, as that would reverse the
// order used here.
void Instance::publishApplication() {
    if (!view_) return;
    // A width of 0 or less means no application. The format words, the client count and the stream
    // state are then all written as 0, while the control words keep their values.
    const bool open = application_.width > 0;
    // The requested format is what the engine takes under its mutex.
    const bool locked = mutex_->lock(kMutexWaitMs) == platform::WaitResult::kSignalled;
    vdev::storeWord(view_, vdev::kRequestedWidth, open ? std::uint32_t(application_.width) : 0);
    vdev::storeWord(view_, vdev::kRequestedHeight, open ? std::uint32_t(application_.height) : 0);
    vdev::storeFloat(view_, vdev::kRequestedFps, open ? application_.fps : 0.0f);
    vdev::storeWord(view_, vdev::kRequestedFormat, open ? std::uint32_t(application_.format) : 0);
    vdev::storeWord(view_, vdev::kControlValue, controlValue_);
    vdev::storeWord(view_, vdev::kControlFlag, controlFlag_);
    vdev::storeWord(view_, vdev::kClientCount, open ? 1 : 0);
    vdev::storeByte(view_, vdev::kStreamState, open ? kStreaming : 0);
    // Unlocked only if the wait above really obtained it.
    if (locked) mutex_->unlock();
}

// Turns the application's wish into the layout that frames should have. It reads application_ and
// due_, so after create the caller must hold stateMutex_.
Geometry Instance::expectedGeometry() const {
    const Application& app = application_;
    // Without an application the engine keeps the format it had.
    if (app.width <= 0) return due_;
    // In the section the format code and the signed height pass through unchanged.
    if (options_.sectionMode && validSection_) return {app.width, app.height, app.format};
    // Device calls know two formats: code 0 stays RGB24 and any other becomes YUY2. With protocol
    // 2, RGB24 rows run bottom-up, so a 1280x720 request in format 0 becomes 1280x-720, while in
    // format 1 it becomes 1280x720 YUY2.
    const vdev::FrameFormat format = app.format != 0 ? vdev::FrameFormat::kYuy2 : vdev::FrameFormat::kRgb24;
    std::int32_t height = std::abs(app.height);
    if (options_.protocol == vdev::kProtocol2 && format == vdev::FrameFormat::kRgb24) height = -height;
    return {app.width, height, std::int32_t(format)};
}

void Instance::violation(const char* what, const std::string& details) {
    // The counter is atomic, so the consumer, the locker and the call handlers can report without
    // taking stateMutex_.
    violations_.fetch_add(1);
    reportViolation(index_, what, details);
}

void Instance::setApplication(const Application& application) {
    {
        std::lock_guard lock(stateMutex_);
        application_ = application;
        due_ = expectedGeometry();
        // The judge learns the new layout before the section shows it to the engine, so a quick
        // first frame in that layout is already due. The lock spans both steps.
        judge_.expect(due_);
        publishApplication();
    }
    if (application.width > 0)
        say("application index=%d width=%d height=%d format=%d fps=%.3f", index_, application.width,
            application.height, application.format, double(application.fps));
    else
        say("application index=%d none", index_);
}

void Instance::setControlValue(std::uint32_t value) {
    std::lock_guard lock(stateMutex_);
    controlValue_ = value;
    publishApplication();
}

void Instance::setControlFlag(std::uint32_t flag) {
    std::lock_guard lock(stateMutex_);
    controlFlag_ = flag;
    publishApplication();
}

// Stores the newest frame for snapshot and copyNewestFrame and counts it for printStats. It takes
// stateMutex_ itself, which is why onCamera lets go of that lock before calling. A slot of -1
// marks a frame that came as a device call.
void Instance::keepFrame(const std::uint8_t* bytes, std::size_t size, const Geometry& geometry, int slot,
                         std::uint32_t byteCount, float stamp, double latencyMs) {
    std::uint64_t count = 0;
    {
        std::lock_guard lock(stateMutex_);
        const std::size_t kept = std::min(size, lastFrame_.size());
        std::memcpy(lastFrame_.data(), bytes, kept);
        lastSize_ = kept;
        lastGeometry_ = geometry;
        // The count is taken out under the lock, so the line printed afterwards carries this
        // frame's own number.
        count = ++frames_;
        latencySum_ += latencyMs;
    }
    if (options_.frameLines)
        say("frame index=%d slot=%d bytes=%u size=%zu stamp=%.4f width=%d height=%d format=%d count=%llu "
            "latency_ms=%.3f",
            index_, slot, byteCount, size, double(stamp), geometry.width, geometry.height, geometry.format,
            (unsigned long long)count, latencyMs);
}

// Runs on its own thread until destroy clears running_. Each round waits for the frame event,
// reports a change of the attached byte, and then either reads and frees the slots or, while
// frames are held, only looks at them.
void Instance::consumeLoop() {
    std::uint8_t attached = 0;
    while (running_.load()) {
        if (!view_ || !validSection_) {
            // Device-call mode: the frames come as calls; the event is the engine's own.
            std::this_thread::sleep_for(kIdleWait);
            continue;
        }
        // A pending rescan skips the wait, because frames that were already waiting set no new
        // event. Otherwise the wait ends after 50 ms at the latest, so the attached byte is
        // checked even when no frames come.
        const bool signalled =
            rescan_.exchange(false) || event_->wait(kEventWaitMs) == platform::WaitResult::kSignalled;
        const std::uint8_t nowAttached = vdev::loadByte(view_, vdev::kEngineAttached);
        if (nowAttached != attached) {
            attached = nowAttached;
            say("attached index=%d value=%d", index_, int(attached));
            if (attached > 1) violation("attached-value", "value=" + std::to_string(attached));
        }
        if (!signalled) continue;
        // Reset before the slots are read: a frame published after the
        // reads sets the event again.
        event_->reset();
        // Taken before any slot is read, so the latency covers the work from waking to the frame
        // being ready to store.
        const double woke = seconds();
        if (hold_.load()) {
            lookAtHeldSlots();
            continue;
        }
        // Reading frees the slots, so what was seen during an earlier hold no longer says anything
        // about their turns.
        heldSlots_.forget();
        readSlots(woke);
    }
}

// hold_ is changed before the rescan is asked for. In the other order the consumer could use up
// the rescan while it still saw the hold, and the waiting frames would stay unread until the next
// event.
void Instance::setHold(bool hold) {
    hold_.store(hold);
    if (!hold) rescan_.store(true);
}

// Compares ready flags and stamps with the last look and reports each new frame. It never clears a
// ready flag, so the slots stay occupied from the engine's point of view.
void Instance::lookAtHeldSlots() {
    const vdev::SlotRef slots[2] = {vdev::SlotRef(view_ + vdev::kSlot0), vdev::SlotRef(view_ + vdev::kSlot1)};
    const std::array<HeldSlots::Seen, 2> now = {HeldSlots::Seen{slots[0].ready(), slots[0].stamp()},
                                                HeldSlots::Seen{slots[1].ready(), slots[1].stamp()}};
    std::array<bool, 2> fresh{};
    const int outOfTurn = heldSlots_.look(now, fresh);
    for (int which = 0; which < 2; ++which)
        if (fresh[std::size_t(which)])
            say("held index=%d slot=%d stamp=%.4f", index_, which, double(now[std::size_t(which)].stamp));
    if (outOfTurn >= 0)
        violation("slot-turn", "slot=" + std::to_string(outOfTurn) +
                                   " was waiting and slot=" + std::to_string(1 - outOfTurn) + " free");
}

void Instance::readSlots(double woke) {
    const vdev::SlotRef slots[2] = {vdev::SlotRef(view_ + vdev::kSlot0), vdev::SlotRef(view_ + vdev::kSlot1)};
    // Older frame first.
    int order[2] = {0, 1};
    // With stamps 2.5 in slot 0 and 2.4 in slot 1, slot 1 is read first, so lastFrame_ ends up
    // with the newer frame. Equal stamps keep slot 0 first.
    if (slots[1].stamp() < slots[0].stamp()) std::swap(order[0], order[1]);
    for (int which : order) {
        const vdev::SlotRef& slot = slots[which];
        if (!slot.ready()) continue;
        const std::uint32_t byteCount = slot.byteCount();
        Geometry geometry;
        bool known = false;
        std::string due;
        {
            std::lock_guard lock(stateMutex_);
            // A frame the output thread wrote keeps the slot's byte count,
            // which a clear left at 0; a phone frame has its layout's size.
            geometry = judge_.newest();
            // When no due layout has this size, judge leaves geometry at the newest one, and the
            // frame is still kept under that layout after the violation is reported.
            known = byteCount == 0 || judge_.judge(byteCount, geometry);
            if (!known) due = judge_.dueSizes();
        }
        if (!known)
            violation("byte-count",
                      "slot=" + std::to_string(which) + " bytes=" + std::to_string(byteCount) + " due=" + due);
        // The size comes from the layout and not from the slot's byte count, which may be 0. The
        // limit keeps the copy inside the slot's data area.
        const std::size_t size = std::size_t(std::min<std::uint64_t>(
            frameSize(geometry.format, geometry.width, geometry.height), vdev::kSlotDataSize));
        const float stamp = slot.stamp();
        keepFrame(slot.data(), size, geometry, which, byteCount, stamp, (seconds() - woke) * 1000.0);
        // Freed only after the copy, since the engine may refill a slot as soon as it is no longer
        // ready.
        slot.setReady(false);
    }
}

// Answers one microphone request. A failed check is reported and counted but does not stop the
// call; the switch alone decides the reply.
Reply Instance::onMicrophone(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity) {
    Reply reply;
    if (const CallCheck check = checkMicrophoneCall(code, input, capacity, index_))
        violation(check.what, check.details);
    switch (code) {
    case vdev::kIoctlOpen:
        say("mic-open index=%d word=%u instance=%u", index_, word(input, 0), word(input, 4));
        break;
    case vdev::kIoctlClose: say("mic-close index=%d", index_); break;
    case vdev::kIoctlQuery:
        if (options_.failMicQuery) {
            reply.status = kErrorGenFailure;
            break;
        }
        appendU32(reply.output, options_.micStatus);
        break;
    case vdev::kIoctlWrite: {
        // Samples are 2 bytes each, so an odd count cannot be whole samples and nothing of it is
        // recorded.
        if (input.size() % 2 != 0) {
            reply.status = kErrorInvalidParameter;
            break;
        }
        std::uint32_t held = 0;
        std::uint64_t total = 0;
        {
            std::lock_guard lock(stateMutex_);
            if (options_.micBacklog.empty()) {
                const double now = seconds();
                // Models a device that plays 96000 bytes per second. With 9600 bytes held and 50
                // ms gone, 4800 are left, and a write of 1920 makes 6720. The maximum keeps a long
                // pause from driving the backlog below zero.
                heldBytes_ = std::max(0.0, heldBytes_ - (now - heldAt_) * 96000.0) + double(input.size());
                heldAt_ = now;
                held = std::uint32_t(heldBytes_);
            } else {
                // A backlog given in the options replaces the model. Its entries are used in turn
                // and start over at the end, each added to the size of this write: 960 bytes with
                // an entry of -1000 give 0, not a wrapped value.
                const std::int64_t extra = options_.micBacklog[backlogIndex_++ % options_.micBacklog.size()];
                held = std::uint32_t(std::max<std::int64_t>(0, std::int64_t(input.size()) + extra));
            }
            audioBytes_ += input.size();
            ++audioWrites_;
            total = audioBytes_;
            // File and ring are fed under the same lock as the counters, so both receive the
            // writes in one order.
            wav_.append(input.data(), input.size());
            feedRing(microphoneRing_, input.data(), input.size());
        }
        appendU32(reply.output, 0);
        appendU32(reply.output, held);
        if (options_.audioLines)
            say("audio index=%d bytes=%zu held=%u total=%llu", index_, input.size(), held,
                (unsigned long long)total);
        break;
    }
    default: reply.status = kErrorInvalidFunction; break;
    }
    return reply;
}

// Answers one camera request. The write code depends on the protocol and the instance and is known
// only at run time, hence a chain of comparisons instead of a switch. As with the microphone, a
// failed check is reported and the request is still answered.
Reply Instance::onCamera(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity,
                         double receiveMs) {
    Reply reply;
    const std::uint32_t writeCode = vdev::cameraWriteCode(options_.protocol == vdev::kProtocol2, index_);
    if (const CallCheck check = checkCameraCall(code, input, capacity, index_, writeCode))
        violation(check.what, check.details);
    std::lock_guard lock(stateMutex_);
    // A copy, so that the reply to a write describes one application throughout, even if another
    // is set while the lock is released below.
    const Application app = application_;
    const bool open = app.width > 0;
    // The reply carries a flag and not the format code: 0 for format 0 or no application, 1 for
    // any other format.
    const std::uint32_t formatFlag = open && app.format != 0 ? 1 : 0;
    const std::uint32_t width = open ? std::uint32_t(app.width) : 0;
    const std::uint32_t height = open ? std::uint32_t(std::abs(app.height)) : 0;
    if (code == vdev::kIoctlOpen) {
        say("camera-open index=%d word=%u instance=%u", index_, word(input, 0), word(input, 4));
    } else if (code == vdev::kIoctlClose) {
        say("camera-close index=%d word=%u instance=%u", index_, word(input, 0), word(input, 4));
    } else if (code == vdev::kIoctlQuery) {
        if (options_.failCameraQuery || input.size() < 8) {
            reply.status = kErrorGenFailure;
        } else {
            appendU32(reply.output, options_.protocol);
            appendU32(reply.output, width);
            appendU32(reply.output, height);
            appendU32(reply.output, open ? 1 : 0);
            appendU32(reply.output, formatFlag);
            appendU32(reply.output, open ? fpsToInterval(app.fps) : 0);
            appendU32(reply.output, 0);
            appendU32(reply.output, 0);
        }
    } else if (code == writeCode) {
        // Preset to the newest layout, which stays in place when the size matches none of those
        // due.
        Geometry geometry = judge_.newest();
        const bool known = judge_.judge(input.size(), geometry);
        const std::string due = known ? std::string() : judge_.dueSizes();
        // keepFrame takes this mutex, so it is released here. It must be locked again before the
        // block ends, because the lock_guard unlocks it on leaving the function.
        stateMutex_.unlock();
        if (!known) violation("frame-size", "bytes=" + std::to_string(input.size()) + " due=" + due);
        keepFrame(input.data(), input.size(), geometry, -1, std::uint32_t(input.size()), 0.0f, receiveMs);
        stateMutex_.lock();
        appendU32(reply.output, width);
        appendU32(reply.output, height);
        appendU32(reply.output, open ? 1 : 0);
        appendU32(reply.output, formatFlag);
        appendU32(reply.output, open ? fpsToInterval(app.fps) : 0);
        // Read after locking again, so a control change made during the frame copy already goes
        // out with this reply.
        appendU32(reply.output, controlValue_);
        appendU32(reply.output, controlFlag_);
    } else {
        reply.status = kErrorInvalidFunction;
    }
    return reply;
}

// Holds the named mutex on a thread of its own for ms milliseconds, or until releaseMutex if ms is
// kUntilUnlock. Locking and unlocking happen on that same thread, since a Windows mutex belongs to
// the thread that took it.
void Instance::holdMutex(int ms) {
    // An earlier hold is ended and joined first: assigning to a thread that is still joinable
    // would terminate the program. The flag is cleared only after the join, so the old thread
    // cannot miss the request to stop.
    releaseMutex();
    if (locker_.joinable()) locker_.join();
    {
        std::lock_guard lock(lockerMutex_);
        unlockAsked_ = false;
    }
    locker_ = std::thread([this, ms] {
        if (mutex_->lock(1000) != platform::WaitResult::kSignalled) {
            say("lock-failed index=%d", index_);
            return;
        }
        say("locked index=%d", index_);
        // The engine writes the format list under the mutex only.
        const bool section = view_ && validSection_;
        const std::uint32_t before = section ? formatListDigest(view_) : 0;
        {
            std::unique_lock lock(lockerMutex_);
            // The predicate covers both a wake without cause and a request that came before the
            // wait began.
            if (ms == kUntilUnlock)
                lockerWake_.wait(lock, [this] { return unlockAsked_; });
            else
                lockerWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return unlockAsked_; });
        }
        // Compared before the unlock, because afterwards the engine may change the list
        // rightfully.
        if (section && formatListDigest(view_) != before)
            violation("format-list-unlocked", "the list changed while the driver held the mutex");
        mutex_->unlock();
        say("unlocked index=%d", index_);
    });
}

// Only asks for the release and does not wait for it. The flag is set under lockerMutex_, so the
// request cannot slip in between the locker's check of the flag and its sleep. With no hold active
// it has no effect, as holdMutex clears the flag.
void Instance::releaseMutex() {
    {
        std::lock_guard lock(lockerMutex_);
        unlockAsked_ = true;
    }
    lockerWake_.notify_all();
}

void Instance::printSlots() {
    if (!view_) {
        say("slots index=%d none", index_);
        return;
    }
    const vdev::SlotRef slot0(view_ + vdev::kSlot0);
    const vdev::SlotRef slot1(view_ + vdev::kSlot1);
    say("slots index=%d ready0=%d stamp0=%.4f bytes0=%u ready1=%d stamp1=%.4f bytes1=%u attached=%d formats=%u",
        index_, int(slot0.ready()), double(slot0.stamp()), slot0.byteCount(), int(slot1.ready()),
        double(slot1.stamp()), slot1.byteCount(), int(vdev::loadByte(view_, vdev::kEngineAttached)),
        vdev::loadWord(view_, vdev::kFormatCount));
}

void Instance::printFormats() {
    std::string list;
    for (const OfferedSize& size : offeredSizes()) {
        char entry[48];
        std::snprintf(entry, sizeof entry, "%s%dx%d@%.3f", list.empty() ? "" : ",", size.width, size.height,
                      double(size.fps));
        list += entry;
    }
    say("formats index=%d count=%u list=%s", index_, view_ ? vdev::loadWord(view_, vdev::kFormatCount) : 0u,
        list.c_str());
}

// Frames, rate and latency cover the time since the last printed report, while the audio and
// violation numbers are running totals. With 100 frames reported, 160 counted and 2 s gone, the
// line shows frames=60 and fps=30.00.
void Instance::printStats(bool always) {
    std::uint64_t frames = 0;
    double latency = 0.0;
    double elapsed = 0.0;
    std::uint64_t audio = 0;
    std::uint64_t writes = 0;
    double now = 0.0;
    {
        std::lock_guard lock(stateMutex_);
        now = seconds();
        frames = frames_ - framesReported_;
        // Leaves before statsSince_ is moved, so a quiet stretch counts into the elapsed time of
        // the next report.
        if (!always && frames == 0) return;
        elapsed = now - statsSince_;
        latency = frames ? latencySum_ / double(frames) : 0.0;
        framesReported_ = frames_;
        latencySum_ = 0.0;
        statsSince_ = now;
        audio = audioBytes_;
        writes = audioWrites_;
    }
    // at: the driver's own clock when the counts were taken, so a reader
    // measures a rate without the delay of the line reaching it.
    say("stats index=%d frames=%llu fps=%.2f latency_ms=%.3f audio_bytes=%llu audio_writes=%llu violations=%llu "
        "at=%.4f",
        index_, (unsigned long long)frames, elapsed > 0.0 ? double(frames) / elapsed : 0.0, latency,
        (unsigned long long)audio, (unsigned long long)writes, (unsigned long long)violations_.load(), now);
}

bool Instance::snapshot(const std::string& path) {
    // Held while the picture is written, so the bytes and their layout stay together; a frame
    // arriving meanwhile waits in keepFrame.
    std::lock_guard lock(stateMutex_);
    if (lastSize_ == 0) {
        say("png-failed index=%d path=%s reason=no-frame", index_, path.c_str());
        return false;
    }
    const std::string error = writeFramePng(path, lastFrame_.data(), lastSize_, lastGeometry_.format,
                                            lastGeometry_.width, lastGeometry_.height);
    if (!error.empty()) {
        say("png-failed index=%d path=%s reason=%s", index_, path.c_str(), error.c_str());
        return false;
    }
    say("png index=%d path=%s width=%d height=%d format=%d", index_, path.c_str(), lastGeometry_.width,
        lastGeometry_.height, lastGeometry_.format);
    return true;
}

// Reads the engine's format list and keeps the entries that can be used. The result is empty
// without a section of the expected version.
std::vector<OfferedSize> Instance::offeredSizes() {
    std::vector<OfferedSize> sizes;
    if (!view_ || !validSection_) return sizes;
    // The engine rewrites the list under the mutex; read it whole.
    const bool locked = mutex_->lock(kMutexWaitMs) == platform::WaitResult::kSignalled;
    const std::uint32_t listed = vdev::loadWord(view_, vdev::kFormatCount);
    if (listed > vdev::kMaxFormats) violation("format-count", "count=" + std::to_string(listed));
    // The loop is bounded by the table's size, so a count that is too large is reported and does
    // not lead past the table.
    const std::size_t count = std::min<std::size_t>(listed, vdev::kMaxFormats);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = vdev::kFormats + i * vdev::kFormatEntrySize;
        const std::uint32_t width = vdev::loadWord(view_, entry);
        const std::uint32_t height = vdev::loadWord(view_, entry + 4);
        const std::uint32_t milliFps = vdev::loadWord(view_, entry + 8);
        if (vdev::loadWord(view_, entry + 12) != 0)
            violation("format-entry", "entry=" + std::to_string(i) + " fourth word not 0");
        // Tested while still unsigned, since a very large value would turn negative in the casts
        // below.
        if (width > 16384 || height > 16384) continue;
        // Every size is offered in every format: it must fit a slot in the largest.
        if (!fitsSlot(std::int32_t(vdev::FrameFormat::kArgb32), std::int32_t(width), std::int32_t(height))) continue;
        // Rates are listed in thousandths: 29970 becomes 29.97 fps.
        sizes.push_back({std::int32_t(width), std::int32_t(height), float(milliFps) / 1000.0f});
    }
    if (locked) mutex_->unlock();
    return sizes;
}

bool Instance::hasFrameOf(std::int32_t width, std::int32_t height, std::int32_t format) {
    // The height is compared without its sign, so callers pass a positive one and a bottom-up
    // frame matches as well.
    std::lock_guard lock(stateMutex_);
    return lastSize_ != 0 && lastGeometry_.width == width && std::abs(lastGeometry_.height) == height &&
           lastGeometry_.format == format;
}

// Copies the newest frame with its rows top-down and returns the bytes written. It returns 0 and
// leaves out untouched if there is no frame yet, the layout differs, the buffer is too small or
// fewer bytes were kept than the layout needs.
std::size_t Instance::copyNewestFrame(std::uint8_t* out, std::size_t capacity, std::int32_t width,
                                      std::int32_t height, std::int32_t format) {
    std::lock_guard lock(stateMutex_);
    const Geometry& kept = lastGeometry_;
    const std::uint64_t bytes = frameSize(format, width, height);
    if (lastSize_ == 0 || kept.width != width || std::abs(kept.height) != height || kept.format != format ||
        bytes == 0 || bytes > capacity || bytes > lastSize_)
        return 0;
    if (!bottomUp(format, kept.height)) {
        std::memcpy(out, lastFrame_.data(), std::size_t(bytes));
        return std::size_t(bytes);
    }
    // Only RGB24 and ARGB32 get this far, so the bytes divide evenly into rows. For 640x360 RGB24
    // a row is 691200 / 360 = 1920 bytes, and output row 0 comes from stored row 359 at offset
    // 689280.
    const std::size_t row = std::size_t(bytes) / std::size_t(height);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(out + std::size_t(y) * row, lastFrame_.data() + std::size_t(height - 1 - y) * row, row);
    return std::size_t(bytes);
}

}  // namespace lumox::vcam
