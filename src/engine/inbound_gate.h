#pragma once

#include <cstddef>
#include <cstdint>

namespace lumox {

class Link;

// What the connection layer asks before it acts on a link's events and
// messages. The dispatcher checks a message against its type's layout first
// and asks admit only for one that fits. The plain gate lets everything
// through.
class InboundGate {
public:
    virtual ~InboundGate() = default;

    // A connection on `link` has begun.
    virtual void connectionStarted(const Link&) {}
    // False while `link` is being taken down: what it still delivers (events
    // and messages) is dropped.
    virtual bool accepts(const Link&) const { return true; }
    // Whether a message of `type` that fits its layout is acted upon; a gate
    // that refuses one may end the link's connection.
    virtual bool admit(Link&, std::uint8_t /*type*/, const std::uint8_t* /*message*/, std::size_t /*length*/) {
        return true;
    }

    // A gate that lets everything through, for a layer without one of its own.
    static InboundGate& admitAll() {
        static InboundGate gate;
        return gate;
    }
};

}  // namespace lumox
