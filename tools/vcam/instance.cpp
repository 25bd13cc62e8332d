#include "instance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "output/device_contract.h"
#include "output/output_format.h"
#include "platform/kernel.h"

namespace lumox::vcam {
namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInvalidParameter = 87;
// The microphone's sound: 16-bit mono at 48 kHz. The ring holds 250 ms and
// its reader plays at most 60 ms behind the newest sample.
constexpr std::size_t kMicrophoneRate = 48000;
constexpr std::size_t kMicrophoneRingSamples = kMicrophoneRate / 4;
constexpr std::size_t kMicrophoneLatencySamples = kMicrophoneRate * 60 / 1000;
// Samples converted from the device's bytes at a time.
constexpr std::size_t kConvertChunk = 480;

// The device's little-endian 16-bit samples into the ring.
void feedRing(AudioRing& ring, const std::uint8_t* bytes, std::size_t size) {
    std::int16_t chunk[kConvertChunk];
    for (std::size_t at = 0; at + 1 < size;) {
        std::size_t count = 0;
        for (; count < kConvertChunk && at + 1 < size; ++count, at += 2)
            chunk[count] = std::int16_t(std::uint16_t(bytes[at] | (bytes[at + 1] << 8)));
        ring.write(chunk, count);
    }
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint32_t word(const std::vector<std::uint8_t>& input, std::size_t at) {
    return input.size() >= at + 4 ? vdev::loadWord(input.data(), at) : 0xffffffffu;
}

std::uint32_t fpsToInterval(float fps) {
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

bool Instance::create(std::string& error) {
    mutex_ = platform::NamedMutex::create(vdev::mutexName(index_));
    event_ = platform::NamedEvent::create(vdev::eventName(index_), true);
    if (!mutex_ || !event_) {
        error = "kernel-objects";
        return false;
    }
    event_->reset();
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
        const std::uint32_t version =
            options_.sectionVersion >= 0 ? std::uint32_t(options_.sectionVersion) : vdev::kSectionVersion;
        vdev::storeWord(view_, vdev::kCapability, options_.capability);
        vdev::storeWord(view_, vdev::kVersion, version);
        validSection_ = version == vdev::kSectionVersion;
    }
    lastFrame_.resize(vdev::kSlotDataSize);
    statsSince_ = seconds();
    heldAt_ = statsSince_;
    if (index_ == 0 && !options_.wav.empty() && !wav_.open(options_.wav)) {
        error = "wav";
        return false;
    }
    publishApplication();
    running_.store(true);
    consumer_ = std::thread([this] { consumeLoop(); });
    return true;
}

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

void Instance::publishApplication() {
    if (!view_) return;
    const bool open = application_.width > 0;
    // The requested format is what the engine takes under its mutex.
    const bool locked = mutex_->lock(1000) == platform::WaitResult::kSignalled;
    vdev::storeWord(view_, vdev::kRequestedWidth, open ? std::uint32_t(application_.width) : 0);
    vdev::storeWord(view_, vdev::kRequestedHeight, open ? std::uint32_t(application_.height) : 0);
    vdev::storeFloat(view_, vdev::kRequestedFps, open ? application_.fps : 0.0f);
    vdev::storeWord(view_, vdev::kRequestedFormat, open ? std::uint32_t(application_.format) : 0);
    vdev::storeWord(view_, vdev::kControlValue, controlValue_);
    vdev::storeWord(view_, vdev::kControlFlag, controlFlag_);
    vdev::storeWord(view_, vdev::kClientCount, open ? 1 : 0);
    vdev::storeByte(view_, vdev::kStreamState, open ? 2 : 0);
    if (locked) mutex_->unlock();
}

Instance::Geometry Instance::expectedGeometry() const {
    const Application& app = application_;
    if (options_.sectionMode && validSection_) {
        if (app.width > 0) return {app.width, app.height, app.format};
        return {640, 360, formatCode(PixelFormat::kYuy2)};
    }
    const PixelFormat format = app.width > 0 && app.format != 0 ? PixelFormat::kYuy2 : PixelFormat::kRgb24;
    if (app.width <= 0) return {640, 360, formatCode(format)};
    std::int32_t height = std::abs(app.height);
    if (options_.protocol == vdev::kProtocol2 && format == PixelFormat::kRgb24) height = -height;
    return {app.width, height, formatCode(format)};
}

void Instance::setApplication(const Application& application) {
    {
        std::lock_guard lock(stateMutex_);
        application_ = application;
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

void Instance::keepFrame(const std::uint8_t* bytes, std::size_t size, int slot, std::uint32_t byteCount, float stamp,
                         double latencyMs) {
    std::uint64_t count = 0;
    Geometry geometry;
    {
        std::lock_guard lock(stateMutex_);
        geometry = expectedGeometry();
        const std::size_t kept = std::min(size, lastFrame_.size());
        std::memcpy(lastFrame_.data(), bytes, kept);
        lastSize_ = kept;
        lastGeometry_ = geometry;
        count = ++frames_;
        latencySum_ += latencyMs;
    }
    if (options_.frameLines)
        say("frame index=%d slot=%d bytes=%u size=%zu stamp=%.4f width=%d height=%d format=%d count=%llu "
            "latency_ms=%.3f",
            index_, slot, byteCount, size, double(stamp), geometry.width, geometry.height, geometry.format,
            (unsigned long long)count, latencyMs);
}

void Instance::consumeLoop() {
    std::uint8_t attached = 0;
    while (running_.load()) {
        const bool signalled = event_->wait(10) == platform::WaitResult::kSignalled;
        const double woke = seconds();
        if (!view_ || !validSection_) continue;
        const std::uint8_t nowAttached = vdev::loadByte(view_, vdev::kEngineAttached);
        if (nowAttached != attached) {
            attached = nowAttached;
            say("attached index=%d value=%d", index_, int(attached));
        }
        if (hold_.load()) {
            // Frames stay in their slots; a set event left set would make
            // every wait return at once.
            if (signalled) event_->reset();
            continue;
        }
        const vdev::SlotRef slots[2] = {vdev::SlotRef(view_ + vdev::kSlot0), vdev::SlotRef(view_ + vdev::kSlot1)};
        // Older frame first.
        int order[2] = {0, 1};
        if (slots[1].stamp() < slots[0].stamp()) std::swap(order[0], order[1]);
        bool consumed = false;
        for (int which : order) {
            const vdev::SlotRef& slot = slots[which];
            if (!slot.ready()) continue;
            const std::uint32_t byteCount = slot.byteCount();
            std::size_t size = byteCount;
            if (size == 0 || size > vdev::kSlotDataSize) {
                std::lock_guard lock(stateMutex_);
                const Geometry geometry = expectedGeometry();
                size = std::size_t(std::max<std::int64_t>(
                    0, std::min<std::int64_t>(
                           frameBytes(pixelFormatOf(geometry.format), geometry.width, geometry.height),
                           std::int64_t(vdev::kSlotDataSize))));
            }
            const float stamp = slot.stamp();
            keepFrame(slot.data(), size, which, byteCount, stamp, (seconds() - woke) * 1000.0);
            slot.setReady(false);
            consumed = true;
        }
        if (consumed || signalled) event_->reset();
    }
}

Reply Instance::onMicrophone(std::uint32_t code, const std::vector<std::uint8_t>& input) {
    Reply reply;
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
        putWord(reply.output, options_.micStatus);
        break;
    case vdev::kIoctlWrite: {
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
                heldBytes_ = std::max(0.0, heldBytes_ - (now - heldAt_) * 96000.0) + double(input.size());
                heldAt_ = now;
                held = std::uint32_t(heldBytes_);
            } else {
                const std::int64_t extra = options_.micBacklog[backlogIndex_++ % options_.micBacklog.size()];
                held = std::uint32_t(std::max<std::int64_t>(0, std::int64_t(input.size()) + extra));
            }
            audioBytes_ += input.size();
            total = audioBytes_;
            wav_.append(input.data(), input.size());
            feedRing(microphoneRing_, input.data(), input.size());
        }
        putWord(reply.output, 0);
        putWord(reply.output, held);
        if (options_.audioLines)
            say("audio index=%d bytes=%zu held=%u total=%llu", index_, input.size(), held,
                (unsigned long long)total);
        break;
    }
    default: reply.status = kErrorInvalidFunction; break;
    }
    return reply;
}

Reply Instance::onCamera(std::uint32_t code, const std::vector<std::uint8_t>& input, double receiveMs) {
    Reply reply;
    std::lock_guard lock(stateMutex_);
    const Application app = application_;
    const bool open = app.width > 0;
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
            putWord(reply.output, options_.protocol);
            putWord(reply.output, width);
            putWord(reply.output, height);
            putWord(reply.output, open ? 1 : 0);
            putWord(reply.output, formatFlag);
            putWord(reply.output, open ? fpsToInterval(app.fps) : 0);
            putWord(reply.output, 0);
            putWord(reply.output, 0);
        }
    } else if (code == vdev::cameraWriteCode(options_.protocol == vdev::kProtocol2, index_)) {
        stateMutex_.unlock();
        keepFrame(input.data(), input.size(), -1, std::uint32_t(input.size()), 0.0f, receiveMs);
        stateMutex_.lock();
        putWord(reply.output, width);
        putWord(reply.output, height);
        putWord(reply.output, open ? 1 : 0);
        putWord(reply.output, formatFlag);
        putWord(reply.output, open ? fpsToInterval(app.fps) : 0);
        putWord(reply.output, controlValue_);
        putWord(reply.output, controlFlag_);
    } else {
        say("error index=%d unknown-camera-code=0x%08x", index_, code);
        reply.status = kErrorInvalidFunction;
    }
    return reply;
}

void Instance::holdMutex(int ms) {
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
        {
            std::unique_lock lock(lockerMutex_);
            if (ms == kUntilUnlock)
                lockerWake_.wait(lock, [this] { return unlockAsked_; });
            else
                lockerWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return unlockAsked_; });
        }
        mutex_->unlock();
        say("unlocked index=%d", index_);
    });
}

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

void Instance::printStats(bool always) {
    std::uint64_t frames = 0;
    double latency = 0.0;
    double elapsed = 0.0;
    std::uint64_t audio = 0;
    {
        std::lock_guard lock(stateMutex_);
        const double now = seconds();
        frames = frames_ - framesReported_;
        if (!always && frames == 0) return;
        elapsed = now - statsSince_;
        latency = frames ? latencySum_ / double(frames) : 0.0;
        framesReported_ = frames_;
        latencySum_ = 0.0;
        statsSince_ = now;
        audio = audioBytes_;
    }
    say("stats index=%d frames=%llu fps=%.2f latency_ms=%.3f audio_bytes=%llu", index_, (unsigned long long)frames,
        elapsed > 0.0 ? double(frames) / elapsed : 0.0, latency, (unsigned long long)audio);
}

bool Instance::snapshot(const std::string& path) {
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

std::vector<OfferedSize> Instance::offeredSizes() {
    std::vector<OfferedSize> sizes;
    if (!view_ || !validSection_) return sizes;
    // The engine rewrites the list under the mutex; read it whole.
    const bool locked = mutex_->lock(1000) == platform::WaitResult::kSignalled;
    const std::size_t count = std::min<std::size_t>(vdev::loadWord(view_, vdev::kFormatCount), vdev::kMaxFormats);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = vdev::kFormats + i * vdev::kFormatEntrySize;
        const std::uint32_t width = vdev::loadWord(view_, entry);
        const std::uint32_t height = vdev::loadWord(view_, entry + 4);
        const std::uint32_t milliFps = vdev::loadWord(view_, entry + 8);
        if (width > 16384 || height > 16384) continue;
        // Every size is offered in every format: it must fit a slot in the largest.
        if (!formatFitsSlot(std::int32_t(width), std::int32_t(height), PixelFormat::kArgb32)) continue;
        sizes.push_back({std::int32_t(width), std::int32_t(height), float(milliFps) / 1000.0f});
    }
    if (locked) mutex_->unlock();
    return sizes;
}

bool Instance::hasFrameOf(std::int32_t width, std::int32_t height, std::int32_t format) {
    std::lock_guard lock(stateMutex_);
    return lastSize_ != 0 && lastGeometry_.width == width && std::abs(lastGeometry_.height) == height &&
           lastGeometry_.format == format;
}

std::size_t Instance::copyNewestFrame(std::uint8_t* out, std::size_t capacity, std::int32_t width,
                                      std::int32_t height, std::int32_t format) {
    std::lock_guard lock(stateMutex_);
    const Geometry& kept = lastGeometry_;
    const std::int64_t bytes = frameBytes(pixelFormatOf(format), width, height);
    if (lastSize_ == 0 || kept.width != width || std::abs(kept.height) != height || kept.format != format ||
        bytes <= 0 || std::size_t(bytes) > capacity || std::size_t(bytes) > lastSize_)
        return 0;
    const bool bottomUp = kept.height < 0 && (pixelFormatOf(format) == PixelFormat::kRgb24 ||
                                              pixelFormatOf(format) == PixelFormat::kArgb32);
    if (!bottomUp) {
        std::memcpy(out, lastFrame_.data(), std::size_t(bytes));
        return std::size_t(bytes);
    }
    const std::size_t row = std::size_t(bytes) / std::size_t(height);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(out + std::size_t(y) * row, lastFrame_.data() + std::size_t(height - 1 - y) * row, row);
    return std::size_t(bytes);
}

}  // namespace lumox::vcam
