#include "output/device_table.h"

#include <optional>

#include "common/mutex.h"
#include "diagnostics/failure_record.h"
#include "platform/device.h"

namespace lumox {
namespace {

// Device paths are at most 260 wide characters with the terminator.
constexpr std::size_t kMaxPathLength = 259;

std::string lookup(const std::array<std::string, vdev::kInstances>& paths, std::int32_t index) {
    if (index < 0 || index >= vdev::kInstances) return {};
    return paths[std::size_t(index)];
}

// The length of a UTF-8 path in UTF-16 units, the system's wide characters:
// one per character, two for one beyond the basic plane (a 4-byte sequence).
std::size_t wideLength(const std::string& path) {
    constexpr unsigned char kContinuationMask = 0xC0, kContinuation = 0x80, kFourByteLead = 0xF0;
    std::size_t units = 0;
    for (unsigned char c : path)
        if ((c & kContinuationMask) != kContinuation) units += c >= kFourByteLead ? 2 : 1;
    return units;
}

}  // namespace

void DeviceTable::enumerate() {
    // What this listing finds; an entry it does not find keeps its path.
    std::array<std::optional<std::string>, vdev::kInstances> microphones;
    std::array<std::optional<std::string>, vdev::kInstances> cameras;
    const bool listed = platform::listCaptureDevices([&](const std::string& hardwareId, const std::string& path) {
        if (wideLength(path) > kMaxPathLength) return;
        for (std::size_t i = 0; i < vdev::kInstances; ++i) {
            if (hardwareId == vdev::kMicrophoneIds[i]) microphones[i] = path;
            if (hardwareId == vdev::kCameraIds[i]) cameras[i] = path;
        }
    });
    if (!listed) {
        RecordFailure(failure::kEnumerateDevices);
        return;
    }
    MutexLock lock(mutex_);
    for (std::size_t i = 0; i < vdev::kInstances; ++i) {
        if (microphones[i]) microphones_[i] = *microphones[i];
        if (cameras[i]) cameras_[i] = *cameras[i];
    }
}

std::string DeviceTable::microphonePath(std::int32_t index) const {
    MutexLock lock(mutex_);
    return lookup(microphones_, index);
}

std::string DeviceTable::cameraPath(std::int32_t index) const {
    MutexLock lock(mutex_);
    return lookup(cameras_, index);
}

}  // namespace lumox
