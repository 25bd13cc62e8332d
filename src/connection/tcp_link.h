#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "common/mutex.h"
#include "connection/link.h"
#include "connection/link_listener.h"
#include "platform/tcp_socket.h"

namespace lumox {

// A link over one TCP connection: a phone's network address or the local port
// that adb forwards to an Android phone. One thread connects (bounded wait),
// then receives whole messages into one fixed buffer and hands each to the
// listener; any thread may send. A TcpLink serves one connection attempt.
class TcpLink : public Link {
public:
    static constexpr int kConnectTimeoutMs = 4000;
    static constexpr int kReceivePollMs = 100;
    static constexpr int kSendWaitMs = 4000;
    static constexpr unsigned kZeroSendPauseMs = 100;

    // silenceTimeout in seconds; 0 or less disables the check. The listener is
    // not owned and must outlive the link.
    TcpLink(double silenceTimeout, LinkListener& listener);
    // Joins the connection thread; the listener hears nothing after this starts.
    ~TcpLink() override;

    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // Creates the socket and starts the connection thread. False when the link
    // was already started or the socket could not be created or configured.
    // The connection's outcome arrives through the listener.
    bool Start(const SocketAddress& peer, const PhoneId& phoneId);

    bool Send(const void* bytes, std::size_t length) override;
    void Close() override;
    void Fail() override { failed_.store(true); }

    bool running() const { return running_.load(); }

    // The type byte of the last message any TcpLink sent (for failure records).
    static std::uint8_t lastSentType();

private:
    enum class End { kClosed, kFailed };

    void connectionThread(platform::SocketHandle socket) noexcept;
    bool connect(platform::SocketHandle socket);
    End receiveLoop(platform::SocketHandle socket);

    LinkListener& listener_;
    const double silenceTimeout_;
    std::thread thread_;

    // Serializes Send, Close and the final close of the socket.
    Mutex sendMutex_;
    std::atomic<bool> running_{false};
    // The socket as senders see it; absent after Close. Guarded by sendMutex_.
    platform::SocketHandle socket_ GUARDED_BY(sendMutex_) = platform::kInvalidSocket;
    // The open handle. While the connection thread runs it is the only one that
    // closes it, so it never polls a closed (and possibly reused) handle; Close
    // only shuts the connection down. Guarded by sendMutex_.
    platform::SocketHandle openHandle_ GUARDED_BY(sendMutex_) = platform::kInvalidSocket;
    bool threadActive_ GUARDED_BY(sendMutex_) = false;
    bool started_ GUARDED_BY(sendMutex_) = false;
    // Lock-free view of "socket_ is present" for the receive loop.
    std::atomic<bool> hasSocket_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace lumox
