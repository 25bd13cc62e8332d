// Fuzzes a TcpLink's receive path over a real loopback connection: the input
// is the byte stream the phone sends, cut into segments of varying sizes.
// Every delivered message goes to the dispatcher of a recording instance.
//
// Input: byte 0 picks the segment size (0: the whole rest at once), the rest is
// the stream. Checks: each message is whole (its header's length), no larger
// than the receive buffer, and the messages joined are a prefix of the stream.
// With LUMOX_FAIL_ALLOCATIONS set, each allocation of the link's work (its
// start, its thread, the dispatch of what it receives) fails in turn.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/recording_instance.h"
#include "common/message_header.h"
#include "common/wire.h"
#include "connection/tcp_link.h"
#include "../support/failing_allocations.h"
#include "private_config_home.h"
#include "corpus_guard.h"

namespace {

using namespace lumox;

// The link's thread stays in its end callback, its socket still open, until
// the harness has closed its own end with a reset (release()). So the link
// never sends a FIN that could reach the harness's end first: that would
// leave a TIME-WAIT here whatever the harness does next, and a later
// connection of the link from the same ephemeral port would meet it (its SYN
// answered with a stale ACK, retried after 1 s and 3 s, past the link's
// connect time-out).
class Listener : public LinkListener {
public:
    explicit Listener(test::RecordingInstance& instance) : instance_(instance) {}

    void OnLinkUp(Link&) override {}
    void OnLinkFailed(Link&) override { endAndHold(); }
    void OnLinkClosed(Link&) override { endAndHold(); }
    void OnMessage(Link& link, const std::uint8_t* m, std::size_t length) override {
        if (length < kHeaderSize || length > kMaxMessageSize || headerLength(wire::loadU32(m)) != length)
            __builtin_trap();
        delivered.insert(delivered.end(), m, m + length);
        instance_.OnMessage(link, m, length);
    }

    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
    }
    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // Lets the link's thread go on and close its socket.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    std::vector<std::uint8_t> delivered;

private:
    void endAndHold() {
        std::unique_lock lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    test::RecordingInstance& instance_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool released_ = false;
};

int listenerFd = -1;
SocketAddress listenerAddress;

// Sends on the non-blocking `fd` until all is sent or the link has ended (a
// link that ended early reads no more, and waits in its end callback).
void sendAll(int fd, const std::uint8_t* p, std::size_t n, Listener& listener) {
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (listener.ended()) return;
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, 100);
            continue;
        }
        if (sent <= 0) return;  // the link may have ended the connection
        p += sent;
        n -= std::size_t(sent);
    }
}

void streamOnce(const std::uint8_t* stream, std::size_t streamSize, std::size_t segment, bool mayFail) {
    test::RecordingInstance instance;
    instance.checkLock = false;
    instance.passcodeHash = 0x1122334455667788ull;
    Listener listener(instance);
    // Room for everything up front: the harness itself allocates nothing
    // while the link's thread runs.
    listener.delivered.reserve(streamSize);
    {
        lumox::test::AllocationWindow window;
        TcpLink link(0, listener);
        if (!link.Start(listenerAddress, PhoneId{})) {
            if (mayFail) return;  // the start's own allocation failed
            std::abort();
        }
        pollfd entry{listenerFd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) std::abort();
        const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) std::abort();
        for (std::size_t at = 0; at < streamSize && !listener.ended(); at += segment)
            sendAll(fd, stream + at, std::min(segment, streamSize - at), listener);
        ::shutdown(fd, SHUT_WR);
        if (!listener.waitForEnd()) std::abort();
        // Closed with a reset while the link still holds its end open (see
        // Listener): no TIME-WAIT is left on either side.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        listener.release();
    }
    if (listener.delivered.size() > streamSize ||
        (!listener.delivered.empty() &&
         std::memcmp(listener.delivered.data(), stream, listener.delivered.size()) != 0))
        __builtin_trap();
    instance.registry().clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    refuseSourceCorpusAsOutput(argc, argv);
    usePrivateConfigHome();
    listenerFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenerFd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(listenerFd, 4) != 0)
        std::abort();
    socklen_t size = sizeof in;
    ::getsockname(listenerFd, reinterpret_cast<sockaddr*>(&in), &size);
    listenerAddress = SocketAddress::ipv4(127, 0, 0, 1, ntohs(in.sin_port));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t segment = data[0] == 0 ? size : data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t streamSize = size - 1;

    lumox::test::runFailingEachAllocation(lumox::test::fuzzAllocationFailureRuns(),
                                          [&](bool mayFail) { streamOnce(stream, streamSize, segment, mayFail); });
    return 0;
}
