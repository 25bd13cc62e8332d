#pragma once

#include <atomic>
#include <cstddef>

#include "common/phone_id.h"
#include "common/socket_address.h"

namespace lumox {

// One connection to one phone carrying control messages both ways. The kinds
// are TcpLink and UsbmuxLink; both report to a LinkListener on their own thread.
class Link {
public:
    virtual ~Link() = default;
    // Sends one whole message; false when nothing was sent.
    virtual bool Send(const void* bytes, std::size_t length) = 0;
    virtual void Close() = 0;
    // Ends the connection as failed (the listener hears OnLinkFailed) once
    // the message in hand is done; a link that cannot tell closes instead.
    virtual void Fail() { Close(); }

    const PhoneId& phoneId() const { return phoneId_; }
    bool viaUsb() const { return viaUsb_.load(); }
    const SocketAddress& peerAddress() const { return peerAddress_; }
    // Whether a link that reports itself closed ended on a protocol error or
    // a silence time-out (on the engine's side) rather than because the phone
    // closed the connection.
    bool endedInError() const { return endedInError_.load(); }

protected:
    PhoneId phoneId_;
    std::atomic<bool> viaUsb_{false};
    SocketAddress peerAddress_;
    std::atomic<bool> endedInError_{false};
};

}  // namespace lumox
