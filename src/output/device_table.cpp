#include "output/device_table.h"

#include <array>
#include <mutex>

#include "engine/failure_record.h"
#include "output/device_contract.h"
#include "platform/device.h"

namespace lumox {
namespace {

// Device paths are at most 260 characters with the terminator.
constexpr std::size_t kMaxPathLength = 259;

struct PathTable {
    std::mutex mutex;
    std::array<std::string, vdev::kInstances> microphones;
    std::array<std::string, vdev::kInstances> cameras;
};

PathTable& table() {
    static PathTable paths;
    return paths;
}

std::string lookup(const std::array<std::string, vdev::kInstances>& paths, std::int32_t index) {
    if (index < 0 || index >= vdev::kInstances) return {};
    return paths[std::size_t(index)];
}

}  // namespace

void enumerateDevices() {
    std::array<std::string, vdev::kInstances> microphones;
    std::array<std::string, vdev::kInstances> cameras;
    const bool listed = platform::listCaptureDevices([&](const std::string& hardwareId, const std::string& path) {
        if (path.size() > kMaxPathLength) return;
        for (std::size_t i = 0; i < vdev::kInstances; ++i) {
            if (hardwareId == vdev::kMicrophoneIds[i]) microphones[i] = path;
            if (hardwareId == vdev::kCameraIds[i]) cameras[i] = path;
        }
    });
    if (!listed) {
        RecordFailure("s", 81);
        return;
    }
    // A fresh listing replaces the table, so devices that have gone since the
    // last one are not kept.
    PathTable& paths = table();
    std::lock_guard lock(paths.mutex);
    paths.microphones = microphones;
    paths.cameras = cameras;
}

std::string microphonePath(std::int32_t index) {
    std::lock_guard lock(table().mutex);
    return lookup(table().microphones, index);
}

std::string cameraPath(std::int32_t index) {
    std::lock_guard lock(table().mutex);
    return lookup(table().cameras, index);
}

}  // namespace lumox
