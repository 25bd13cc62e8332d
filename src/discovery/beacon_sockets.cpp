#include "discovery/beacon_sockets.h"

#include <cstring>

#include "common/engine_limits.h"
#include "connection/phone_sinks.h"
#include "discovery/beacon.h"
#include "diagnostics/failure_record.h"
#include "platform/tcp_socket.h"

namespace lumox {
namespace {

constexpr int kSocketTimeoutMs = 500;
constexpr std::size_t kSourceBufferSize = 128;

// FF02::2:d644 in wire order, parsed once from its text form.
const std::uint8_t* ipv6Group() {
    static const auto group = [] {
        std::array<std::uint8_t, 16> bytes{};
        SocketAddress parsed;
        // In a native sockaddr_in6 the address follows two bytes of family, two of port and four
        // of flow information, hence offset 8.
        if (SocketAddress::parse(kBeaconGroupIpv6Text, 0, parsed))
            std::memcpy(bytes.data(), parsed.bytes.data() + 8, 16);  // sin6_addr
        return bytes;
    }();
    return group.data();
}

// The four address bytes of a native sockaddr_in.
const std::uint8_t* ipv4Bytes(const SocketAddress& address) { return address.bytes.data() + 4; }

// Placing the high byte first gives the right memory layout on any host: 4699 is 0x125B, stored as
// 12 5B.
std::uint16_t networkOrder(std::uint16_t port) {
    const std::uint8_t bytes[2] = {std::uint8_t(port >> 8), std::uint8_t(port)};
    std::uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

}  // namespace

// The derived destructors do the leaving and closing, because a virtual call to leave from here
// could no longer reach them.
BeaconSocket::~BeaconSocket() = default;

bool BeaconSocket::createAndBind(const FailurePoint& bindFailure) {
    socket_ = platform::createUdpSocket(isIpv4_);
    if (socket_ == platform::kInvalidSocket) return false;
    platform::setDatagramOptions(socket_, kSocketTimeoutMs);
    if (!platform::bindWildcard(socket_, isIpv4_, kBeaconPort)) {
        RecordFailure(bindFailure);
        closeSocket();
        return false;
    }
    return true;
}

void BeaconSocket::closeSocket() {
    if (socket_ == platform::kInvalidSocket) return;
    platform::closeSocket(socket_);
    socket_ = platform::kInvalidSocket;
}

Ipv4BeaconSocket::Ipv4BeaconSocket(const SocketAddress& interfaceAddress) : BeaconSocket(true) {
    interfaceAddress_ = interfaceAddress;
}

Ipv4BeaconSocket::~Ipv4BeaconSocket() {
    if (socket_ != platform::kInvalidSocket) leave();
    closeSocket();
}

bool Ipv4BeaconSocket::open() {
    if (!createAndBind(failure::kBeaconBindIpv4)) return false;
    if (!platform::joinIpv4Group(socket_, kBeaconGroupIpv4, ipv4Bytes(interfaceAddress_))) {
        closeSocket();
        return false;
    }
    return true;
}

void Ipv4BeaconSocket::leave() { platform::leaveIpv4Group(socket_, kBeaconGroupIpv4, ipv4Bytes(interfaceAddress_)); }

Ipv6BeaconSocket::Ipv6BeaconSocket(std::uint32_t interfaceIndex) : BeaconSocket(false) {
    interfaceIndex_ = interfaceIndex;
}

Ipv6BeaconSocket::~Ipv6BeaconSocket() {
    if (socket_ != platform::kInvalidSocket) leave();
    closeSocket();
}

bool Ipv6BeaconSocket::open() {
    if (!createAndBind(failure::kBeaconBindIpv6)) return false;
    if (!platform::joinIpv6Group(socket_, ipv6Group(), interfaceIndex_)) {
        closeSocket();
        return false;
    }
    return true;
}

void Ipv6BeaconSocket::leave() { platform::leaveIpv6Group(socket_, ipv6Group(), interfaceIndex_); }

bool adapterTakesBeacons(const platform::Adapter& adapter) {
    if (adapter.ifType == platform::kAdapterTypeTunnel) return false;
    if (adapter.ifType == platform::kAdapterTypeSoftwareLoopback) return false;
    return adapter.operStatus == platform::kAdapterStatusUp;
}

void BeaconSockets::open() {
    // Drops the sockets of an earlier open, which would otherwise stay in the list beside the new
    // ones.
    close();
    std::vector<platform::Adapter> adapters;
    if (!platform::listAdapters(adapters)) return;
    for (const platform::Adapter& adapter : adapters) {
        if (!adapterTakesBeacons(adapter)) continue;
        for (const SocketAddress& address : adapter.unicast) {
            std::unique_ptr<BeaconSocket> socket;
            if (address.isIpv4())
                socket = std::make_unique<Ipv4BeaconSocket>(address);
            else
                socket = std::make_unique<Ipv6BeaconSocket>(adapter.ipv6IfIndex);
            // A socket that fails to open is destroyed here, and the remaining addresses are still
            // tried.
            if (socket->open()) sockets_.push_back(std::move(socket));
        }
    }
}

void BeaconSockets::read(NetworkPhoneSink* sink, const std::atomic<bool>& running) {
    std::uint8_t buffer[kBeaconReceiveSize];
    alignas(8) std::uint8_t source[kSourceBufferSize];
    for (const auto& socket : sockets_) {
        for (int i = 0; i < kReadsPerSocket; ++i) {
            if (!running.load()) return;
            // Only what has arrived: a quiet socket does not hold the others up.
            if (platform::waitReadable(socket->socket(), 0) != platform::WaitResult::kReady) break;
            std::memset(source, 0, sizeof source);
            std::size_t sourceLength = socket->isIpv4() ? SocketAddress::kIpv4Length : SocketAddress::kIpv6Length;
            const std::int64_t n =
                platform::receiveDatagram(socket->socket(), buffer, sizeof buffer, source, sourceLength);
            if (n < static_cast<std::int64_t>(kBeaconMinimumSize)) break;
            Beacon beacon;
            if (!parseBeacon(buffer, static_cast<std::size_t>(n), beacon)) continue;
            if (sink && running.load())
                sink->OnNetworkPhone(beacon.id, beacon.kind, beacon.name.c_str(), source,
                                     networkOrder(kPhoneControlPort));
        }
    }
}

void BeaconSockets::close() { sockets_.clear(); }

}  // namespace lumox
