#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox {

class Link;

// How a link reports, always on the link's own thread.
class LinkListener {
public:
    // The first whole message has arrived; called once, before it is delivered.
    virtual void OnLinkUp(Link& link) = 0;
    // The connection attempt failed or the connection broke.
    virtual void OnLinkFailed(Link& link) = 0;
    // The connection ended without a failure (peer closed, read error, silence).
    virtual void OnLinkClosed(Link& link) = 0;
    // One whole message: `length` is the received length (the header's length),
    // and `message` is valid only during the call.
    virtual void OnMessage(Link& link, const std::uint8_t* message, std::size_t length) = 0;

protected:
    ~LinkListener() = default;
};

}  // namespace lumox
