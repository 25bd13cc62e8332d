// A TcpLink whose receive buffer cannot be allocated: the connection ends as
// failed, with a recorded failure, and nothing is delivered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "common/message_header.h"
#include "connection/link_listener.h"
#include "connection/tcp_link.h"
#include "failing_allocations.h"
#include "link_end_listener.h"
#include "stored_failure.h"
#include "temp_config.h"

namespace lumox {
namespace {

using namespace std::chrono_literals;

TEST(TcpLinkAllocationTest, NoReceiveBufferEndsTheConnectionAsFailed) {
    test::TempConfigHome config;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so bind picks a free one and getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    // Declared outside the block so that it outlives the link, which reports to it, and can still
    // be read afterwards.
    test::LinkEndListener events;
    {
        // Made before the link, so it is in place when the link starts and is destroyed only after
        // the link.
        test::FailingAllocations failing(test::Allocation::kArray, 0, 1, kMaxMessageSize);
        TcpLink link(0, events);
        ASSERT_TRUE(link.Start(SocketAddress::ipv4(127, 0, 0, 1, ntohs(address.sin_port)), PhoneId{}));
        // The wait is bounded at 5 seconds: accept on its own would block forever if the link
        // never connected.
        pollfd entry{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        const int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // The link may have ended already, so the send may fail; MSG_NOSIGNAL keeps that from
        // raising SIGPIPE.
        const std::uint8_t hello[8] = {8, 0, 0, 1};
        ::send(peer, hello, sizeof hello, MSG_NOSIGNAL);
        EXPECT_EQ(events.waitForEnd(), "failed");
        EXPECT_EQ(failing.failed(), 1);
        ::close(peer);
    }
    ::close(listener);
    // Bytes were sent, so a count of 0 shows that none reached the listener as a message.
    EXPECT_EQ(events.messages(), 0);
    EXPECT_EQ(test::storedFailure(""), "we:so:122");
}

}  // namespace
}  // namespace lumox
