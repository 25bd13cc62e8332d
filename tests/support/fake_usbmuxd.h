#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumox::test {

// Runs tests/support/fake_usbmuxd (a usbmuxd stand-in speaking the client
// protocol of libusbmuxd) on a private Unix socket, and points libusbmuxd at
// it through USBMUXD_SOCKET_ADDRESS for the lifetime of the object. Devices
// are attached and detached at run time through the double's control socket;
// each answers connections to its device ports by relaying to local TCP ports.
class FakeUsbmuxd {
public:
    enum class Connection { kUsb, kNetwork };

    FakeUsbmuxd();
    // Stops the double and restores the environment.
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // True once the double accepts connections.
    bool ready() const { return ready_; }

    // Lists the device (listeners hear "Attached"). `ports` maps a device port
    // to the local TCP port a connection to it is relayed to; connections to
    // other ports are refused.
    bool attach(std::uint32_t handle, Connection connection, const std::map<std::uint16_t, std::uint16_t>& ports);
    // Forgets the device (listeners hear "Detached").
    bool detach(std::uint32_t handle);
    // Every Connect request so far as "HANDLE:PORT:RESULT" (0 relayed,
    // 2 unknown device, 3 refused), in order.
    std::vector<std::string> connects();

    // One control command line and its answer line; empty on failure.
    std::string command(const std::string& line);

private:
    std::string directory_;
    std::string socketPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    bool ready_ = false;
    bool hadAddress_ = false;
    std::string previousAddress_;
};

}  // namespace lumox::test
