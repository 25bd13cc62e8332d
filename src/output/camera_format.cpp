#include "output/camera_format.h"

#include "diagnostics/failure_record.h"
#include "output/slot_mutex.h"

namespace lumox {
namespace {

constexpr std::int32_t kDefaultWidth = 640;
constexpr std::int32_t kDefaultHeight = 360;
constexpr float kDefaultFps = 30.0f;

}  // namespace

// Each field falls back on its own: 1280x0 at 0 fps becomes 1280x360 at 30.
CameraFormat::CameraFormat(const VideoFormat& initial)
    : width_(initial.width ? std::int32_t(initial.width) : kDefaultWidth),
      height_(initial.height ? std::int32_t(initial.height) : kDefaultHeight),
      fps_(initial.fps > 0.0f ? initial.fps : kDefaultFps),
      format_(PixelFormat::kI420) {}

// Four separate loads, so a concurrent change can pair the new width with the old height.
OutputFormat CameraFormat::snapshot() const {
    return OutputFormat{width_.load(), height_.load(), fps_.load(), format_.load()};
}

bool CameraFormat::reconfigure(platform::NamedMutex* slotMutex, float fps, std::int32_t width, std::int32_t height,
                               PixelFormat format) {
    if (!formatFitsSlot(width, height, format)) return false;
    if (!lockSlotMutex(slotMutex)) {
        RecordFailure(failure::kReconfigureMutex);
        return false;
    }
    width_.store(width);
    height_.store(height);
    fps_.store(fps);
    format_.store(format);
    slotMutex->unlock();
    advance();
    return true;
}

bool CameraFormat::adoptReported(std::int32_t width, std::int32_t height, PixelFormat format) {
    // Compared before the stores below replace the old values. A new pixel format alone advances
    // the generation but returns false.
    const bool sized = width != width_.load() || height != height_.load();
    const bool changed = sized || format != format_.load();
    format_.store(format);
    width_.store(width);
    height_.store(height);
    if (changed) advance();
    return sized;
}

void CameraFormat::refuse(std::int64_t width, std::int64_t height, std::int64_t format) {
    MutexLock lock(refusedMutex_);
    if (refused_[0] == width && refused_[1] == height && refused_[2] == format) return;
    refused_[0] = width;
    refused_[1] = height;
    refused_[2] = format;
    RecordFailure(failure::kFormatRefused);
}

}  // namespace lumox
