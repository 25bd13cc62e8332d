#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/socket_address.h"
#include "diagnostics/failure_points.h"
#include "platform/adapters.h"
#include "platform/udp_socket.h"

namespace lumox {

class NetworkPhoneSink;

// One multicast receive socket bound to the beacon port and joined to the
// family's group on one interface.
class BeaconSocket {
public:
    // Leaves the group if the socket is open and closes it.
    virtual ~BeaconSocket();
    // Creates, configures, binds and joins. True on success.
    virtual bool open() = 0;

    bool isIpv4() const { return isIpv4_; }
    platform::SocketHandle socket() const { return socket_; }
    const SocketAddress& interfaceAddress() const { return interfaceAddress_; }
    std::uint32_t interfaceIndex() const { return interfaceIndex_; }

protected:
    explicit BeaconSocket(bool isIpv4) : isIpv4_(isIpv4) {}
    // Steps shared by both variants: create, options, bind (a bind failure is
    // recorded with bindFailureCode). Leaves socket_ invalid on failure.
    bool createAndBind(const FailurePoint& bindFailure);
    virtual void leave() = 0;
    void closeSocket();

    bool isIpv4_;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    SocketAddress interfaceAddress_;    // IPv4: the membership interface
    std::uint32_t interfaceIndex_ = 0;  // IPv6: the membership interface
};

class Ipv4BeaconSocket final : public BeaconSocket {
public:
    explicit Ipv4BeaconSocket(const SocketAddress& interfaceAddress);
    ~Ipv4BeaconSocket() override;
    bool open() override;

private:
    void leave() override;
};

class Ipv6BeaconSocket final : public BeaconSocket {
public:
    explicit Ipv6BeaconSocket(std::uint32_t interfaceIndex);
    ~Ipv6BeaconSocket() override;
    bool open() override;

private:
    void leave() override;
};

// Whether an adapter gets beacon sockets: not a tunnel, not the software
// loopback, and up.
bool adapterTakesBeacons(const platform::Adapter& adapter);

// The discovery thread's beacon sockets for one run.
class BeaconSockets {
public:
    ~BeaconSockets() { close(); }

    // One socket per unicast address of every adapter that takes beacons.
    // An adapter list that cannot be had leaves the run without sockets.
    void open();
    // The datagrams that have arrived, up to kReadsPerSocket per socket, in
    // list order; valid beacons go to the sink while running is set. Never
    // waits for a datagram.
    void read(NetworkPhoneSink* sink, const std::atomic<bool>& running);
    void close();

    const std::vector<std::unique_ptr<BeaconSocket>>& sockets() const { return sockets_; }

    // Enough for a flood of 3200 beacons a second at one read every
    // kReadIntervalMs, and a batch that a socket's default queue holds, so
    // the queue does not fill and drop a real phone's beacons among them.
    static constexpr int kReadsPerSocket = 64;
    static constexpr unsigned kReadIntervalMs = 20;

private:
    std::vector<std::unique_ptr<BeaconSocket>> sockets_;
};

}  // namespace lumox
