#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumox::platform {

// Device interfaces of the virtual camera and microphone driver (SetupAPI,
// CreateFileW and DeviceIoControl on Windows). Paths are UTF-8.

// Calls visit(hardwareId, devicePath) for every present capture-class device
// interface, hardwareId being the first string of the device's hardware-id
// property. False when the device set cannot be listed at all.
bool listCaptureDevices(
    const std::function<void(const std::string& hardwareId, const std::string& devicePath)>& visit);

class Device {
public:
    // Opens a device path for writing; null on failure with the system's error
    // code in `error`. An empty path fails.
    static std::unique_ptr<Device> open(const std::string& path, std::uint32_t& error);

    virtual ~Device() = default;

    // One I/O control: sends `input` and receives at most `outputSize` bytes
    // into `output`; `returned` is how many arrived. False when the call fails
    // (the driver refused it, or the device is gone or does not answer).
    // Safe to call from several threads; calls do not interleave.
    virtual bool control(std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                         std::size_t outputSize, std::size_t& returned) = 0;

    // True once the device is gone for good (its driver ended or removed it):
    // every later call fails, and only a fresh open reaches the driver again.
    // A call the driver merely refused does not count.
    virtual bool lost() = 0;
};

}  // namespace lumox::platform
