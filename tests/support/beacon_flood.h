#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace lumox::test {

class PhoneNetwork;

// A flood of phones on the phone side of a PhoneNetwork: beacons, each from a
// phone id never sent before, at `idsPerSecond` from `ipv4` (an address of
// the phone side), and a control port at that address that accepts every
// connection and closes it at once. The sockets live in the phone namespace;
// the threads run until the object goes.
class BeaconFlood {
public:
    BeaconFlood(const PhoneNetwork& network, const std::string& ipv4, int idsPerSecond);
    ~BeaconFlood();
    BeaconFlood(const BeaconFlood&) = delete;
    BeaconFlood& operator=(const BeaconFlood&) = delete;

    // True once both sockets are bound.
    bool ready() const { return ready_; }
    // Stops sending beacons; the control port still accepts.
    void stopBeacons() { sending_.store(false); }
    std::uint64_t beaconsSent() const { return sent_.load(); }
    std::uint64_t connectionsAccepted() const { return accepted_.load(); }

private:
    void send();
    void accept();

    int beaconSocket_ = -1;
    int listenSocket_ = -1;
    bool ready_ = false;
    int idsPerSecond_;
    std::atomic<bool> running_{true};
    std::atomic<bool> sending_{true};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> accepted_{0};
    std::thread sender_;
    std::thread acceptor_;
};

}  // namespace lumox::test
