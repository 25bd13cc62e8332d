#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instance.h"

namespace lumox::vcam {

// Serves the device sockets (one per device, named with its hardware id) of
// every instance: reassembles each request, hands it to the instance and
// sends the reply.
class DeviceServer {
public:
    explicit DeviceServer(std::string directory) : directory_(std::move(directory)) {}
    ~DeviceServer();

    // Creates the socket of one device; false with a reason on failure.
    bool addDevice(const std::string& hardwareId, Instance& instance, bool camera, std::string& error);
    // Runs until `stop` is set.
    void run(const std::atomic<bool>& stop);

private:
    struct Listener {
        int fd;
        std::string path;
        Instance* instance;
        bool camera;
    };
    struct Connection {
        int fd;
        Instance* instance;
        bool camera;
        bool inRequest = false;
        std::uint32_t code = 0;
        std::uint32_t expected = 0;
        std::uint32_t capacity = 0;
        double started = 0.0;  // when the request's first message came
        std::vector<std::uint8_t> input;
    };

    // False when the connection is to be closed.
    bool onReadable(Connection& connection);

    std::string directory_;
    std::vector<Listener> listeners_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace lumox::vcam
