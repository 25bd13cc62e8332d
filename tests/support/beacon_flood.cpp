/*
 * Plays many phones at once from a single address. The constructor opens a UDP and a TCP socket in
 * the phone network, binds them and starts one thread for each. send() multicasts batches of phone
 * messages under rising ids, while accept() takes connections on the control port and closes them.
 * The threads share nothing but the atomic flags and counters, and the destructor stops them
 * through running_ before it closes the sockets.
 */
#include "beacon_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "common/engine_limits.h"
#include "common/message_header.h"
#include "common/wire.h"
#include "connection/messages.h"
#include "discovery/beacon.h"
#include "phone_network.h"

namespace lumox::test {
namespace {

constexpr auto kBatchInterval = std::chrono::milliseconds(10);
constexpr int kPollMs = 50;
constexpr std::uint16_t kFakeKind = 2;
// Ids of the flood start here (first word), far from the tests' own phones.
constexpr std::uint32_t kFirstId = 0x40000000u;

// Only the id's first word changes from one message to the next. Its remaining twelve bytes are
// fixed, 0xf4 (i = 4) up to 0xff (i = 15), and bytes not written here stay zero.
std::array<std::uint8_t, msg::kPhoneInfoSize> phoneInfo(std::uint32_t number) {
    std::array<std::uint8_t, msg::kPhoneInfoSize> info{};
    wire::storeU32(info.data(), makeHeader(msg::kPhoneInfo, std::uint32_t(info.size())));
    wire::storeU32(info.data() + msg::kPhoneInfoIdOffset, number);
    for (std::size_t i = 4; i < 16; ++i) info[msg::kPhoneInfoIdOffset + i] = std::uint8_t(0xf0 + i);
    wire::storeU16(info.data() + msg::kPhoneInfoKindOffset, kFakeKind);
    std::memcpy(info.data() + msg::kPhoneInfoNameOffset, "Fake", 4);
    return info;
}

}  // namespace

// Each early return leaves ready_ false and no thread started; the destructor still closes
// whichever sockets were opened.
BeaconFlood::BeaconFlood(const PhoneNetwork& network, const std::string& ipv4, int idsPerSecond)
    : idsPerSecond_(idsPerSecond) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, ipv4.c_str(), &local.sin_addr) != 1) return;
    beaconSocket_ = network.phoneSocket(AF_INET, SOCK_DGRAM);
    listenSocket_ = network.phoneSocket(AF_INET, SOCK_STREAM);
    if (beaconSocket_ < 0 || listenSocket_ < 0) return;
    const int on = 1;
    ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in control = local;
    control.sin_port = htons(kPhoneControlPort);
    if (::bind(listenSocket_, reinterpret_cast<sockaddr*>(&control), sizeof control) != 0) return;
    if (::listen(listenSocket_, SOMAXCONN) != 0) return;
    // `local` has port 0, so the kernel picks the beacons' source port.
    if (::bind(beaconSocket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    // Sends the multicast out of the interface that owns this address, whatever the routing table
    // would choose.
    in_addr interfaceAddress = local.sin_addr;
    if (::setsockopt(beaconSocket_, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0)
        return;
    ready_ = true;
    sender_ = std::thread([this] { send(); });
    acceptor_ = std::thread([this] { accept(); });
}

BeaconFlood::~BeaconFlood() {
    running_.store(false);
    // Both threads must be gone before the sockets close, or they could use a descriptor number
    // that has been given to something else.
    if (sender_.joinable()) sender_.join();
    if (acceptor_.joinable()) acceptor_.join();
    if (beaconSocket_ >= 0) ::close(beaconSocket_);
    if (listenSocket_ >= 0) ::close(listenSocket_);
}

void BeaconFlood::send() {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kBeaconPort);
    std::memcpy(&group.sin_addr, kBeaconGroupIpv4, sizeof kBeaconGroupIpv4);
    // At 100 batches a second the rate rounds down to whole hundreds: 250 gives 2 per batch, so
    // 200 a second. Anything below 100 still sends 1 per batch.
    const int perBatch = std::max(1, idsPerSecond_ / 100);
    std::uint32_t next = kFirstId;
    auto due = std::chrono::steady_clock::now();
    while (running_.load()) {
        // Advancing a fixed schedule, not the current time, lets late batches catch up.
        due += kBatchInterval;
        if (sending_.load()) {
            for (int i = 0; i < perBatch; ++i) {
                // The id is used up even when sending fails, so a retry never repeats one.
                const auto info = phoneInfo(next++);
                if (::sendto(beaconSocket_, info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&group),
                             sizeof group) == ssize_t(info.size()))
                    sent_.fetch_add(1);
            }
        }
        std::this_thread::sleep_until(due);
    }
}

void BeaconFlood::accept() {
    while (running_.load()) {
        pollfd p{listenSocket_, POLLIN, 0};
        // The timeout lets the loop notice a cleared running_ when nobody connects.
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int connection = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        accepted_.fetch_add(1);
        ::close(connection);
    }
}

}  // namespace lumox::test
