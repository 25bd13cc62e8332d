#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "instance.h"

namespace lumox::vcam {

// The Windows device server: answers the requests the relay driver
// (tests/win/driver) forwards from the devices it serves, over the named pipe
// `pipeName`, one pipe instance and one thread per driver connection (at
// most 64). Same interface as the Linux DeviceServer.
//
// A request is {u32 code, u32 input size, u32 output capacity, u32 id length},
// the device's hardware id, the input; the reply {u32 status, u32 output size}
// and the output. Code 0: a handle to the device was closed.
class PipeDeviceServer {
public:
    // Creates the first pipe instance at once, so a relay that opens the pipe
    // as soon as the driver says it is ready finds it listening.
    explicit PipeDeviceServer(std::string pipeName);
    ~PipeDeviceServer();
    PipeDeviceServer(const PipeDeviceServer&) = delete;
    PipeDeviceServer& operator=(const PipeDeviceServer&) = delete;

    // Registers one device by hardware id; false with a reason on failure.
    bool addDevice(const std::string& hardwareId, Instance& instance, bool camera, std::string& error);
    // Runs until `stop` is set; the connection threads end with it.
    void run(const std::atomic<bool>& stop);

private:
    struct Target {
        Instance* instance;
        bool camera;
    };
    // Serves one connected pipe instance until it breaks or `stop` is set;
    // closes the pipe.
    void serve(void* pipe, const std::atomic<bool>& stop);
    // A new listening pipe instance (INVALID_HANDLE_VALUE on failure).
    void* createInstance();

    std::string pipeName_;
    void* listening_;                        // the instance the next connection reaches
    std::map<std::string, Target> targets_;  // fixed before run()
    std::vector<std::thread> connections_;
};

}  // namespace lumox::vcam
