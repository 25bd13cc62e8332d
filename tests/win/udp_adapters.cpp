// Datagram sockets and the adapter list on Windows (Winsock 2,
// GetAdaptersAddresses), over loopback only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/socket_address.h"
#include "platform/adapters.h"
#include "platform/socket_library.h"
#include "platform/udp_socket.h"

namespace lumox {
namespace {

using namespace platform;

// Sends datagrams between two sockets over loopback and looks for the loopback adapter in the
// system's list. SetUp opens both sockets, binds the receiver and builds target from the port it
// got; send() then goes from sender to target, and the tests read from receiver. The library
// member comes before the handles and lasts until after TearDown has closed them.
class UdpLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.started());
        receiver = createUdpSocket(true);
        sender = createUdpSocket(true);
        ASSERT_NE(receiver, kInvalidSocket);
        ASSERT_NE(sender, kInvalidSocket);
        setDatagramOptions(receiver, 300);
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        ASSERT_TRUE(bindWildcard(receiver, true, 0));
        sockaddr_in bound{};
        int length = sizeof bound;
        ASSERT_EQ(getsockname(SOCKET(receiver), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        // Only the port is taken from the bound address: the wildcard is no destination, so
        // loopback is filled in.
        target = SocketAddress::ipv4(127, 0, 0, 1, ntohs(bound.sin_port));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a failed assertion in SetUp, so either socket may
        // not exist.
        if (receiver != kInvalidSocket) closeSocket(receiver);
        if (sender != kInvalidSocket) closeSocket(sender);
    }
    void send(std::size_t size, std::uint8_t fill) {
        std::vector<std::uint8_t> bytes(size, fill);
        ASSERT_EQ(sendDatagram(sender, bytes.data(), bytes.size(), target.native(), target.length()),
                  std::int64_t(size));
    }

    SocketLibrary library;
    SocketHandle receiver = kInvalidSocket;
    SocketHandle sender = kInvalidSocket;
    SocketAddress target;
};

TEST_F(UdpLoopback, DatagramWithItsSource) {
    send(280, 0x42);
    std::uint8_t buffer[512];
    sockaddr_in source{};
    std::size_t sourceLength = sizeof source;
    ASSERT_EQ(receiveDatagram(receiver, buffer, sizeof buffer, &source, sourceLength), 280);
    // Index 279 is the last of the 280 bytes, which shows the payload arrived whole.
    EXPECT_EQ(buffer[279], 0x42);
    EXPECT_EQ(sourceLength, sizeof(sockaddr_in));
    EXPECT_EQ(source.sin_family, AF_INET);
    EXPECT_EQ(source.sin_addr.S_un.S_un_b.s_b1, 127);
}

TEST_F(UdpLoopback, OversizedDatagramIsConsumedAndTheNextOneArrives) {
    send(600, 0x01);
    send(100, 0x02);
    std::uint8_t buffer[512];
    sockaddr_in source{};
    std::size_t sourceLength = sizeof source;
    // 600 bytes do not fit in 512. Winsock drops the rest of such a datagram, so the next call
    // gets the 100-byte one.
    EXPECT_EQ(receiveDatagram(receiver, buffer, sizeof buffer, &source, sourceLength), -1);
    // The length is both input and output, so it is set again before each call.
    sourceLength = sizeof source;
    ASSERT_EQ(receiveDatagram(receiver, buffer, sizeof buffer, &source, sourceLength), 100);
    EXPECT_EQ(buffer[0], 0x02);
}

TEST_F(UdpLoopback, ReceiveTimesOut) {
    std::uint8_t buffer[16];
    sockaddr_in source{};
    std::size_t sourceLength = sizeof source;
    // Nothing was sent, so the call must return by itself, with the same -1 as for an oversized
    // datagram.
    EXPECT_EQ(receiveDatagram(receiver, buffer, sizeof buffer, &source, sourceLength), -1);
}

TEST(Adapters, LoopbackIsListedWithItsWindowsType) {
    SocketLibrary library;
    std::vector<Adapter> adapters;
    ASSERT_TRUE(listAdapters(adapters));
    bool loopback = false;
    for (const Adapter& adapter : adapters) {
        if (adapter.ifType != kAdapterTypeSoftwareLoopback) continue;
        // In an IPv4 socket address the family and port fill bytes 0 to 3, so byte 4 is the first
        // octet: 127 for 127.0.0.1.
        for (const SocketAddress& address : adapter.unicast)
            if (address.isIpv4() && address.bytes[4] == 127) loopback = true;
    }
    EXPECT_TRUE(loopback) << adapters.size() << " adapters";
}

}  // namespace
}  // namespace lumox
