#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/current_link.h"
#include "engine/hello_guard.h"
#include "engine/inbound_gate.h"
#include "engine/notice_limiter.h"
#include "engine/passcode_guard.h"
#include "engine/stream_start_watch.h"

namespace lumox {

// How far an instance goes along with what a phone sends on one connection:
// the inbound gate of the engine core. Events of a link the instance is
// taking down are dropped; a second passcode challenge on one connection ends
// that connection, as does a flood of hellos; a hello identical to the last
// one is dropped, the stream's messages count only on the current link, and
// notices beyond the host's allowance are dropped. Owns the guards it asks;
// the current link is the engine core's and outlives this.
class ConnectionGuards final : public InboundGate {
public:
    explicit ConnectionGuards(CurrentLink& currentLink) : currentLink_(currentLink) {}
    ConnectionGuards(const ConnectionGuards&) = delete;
    ConnectionGuards& operator=(const ConnectionGuards&) = delete;

    void connectionStarted(const Link& link) override;
    bool accepts(const Link& link) const override;
    bool admit(Link& link, std::uint8_t type, const std::uint8_t* message, std::size_t length) override;

    PasscodeGuard& passcode() { return passcode_; }
    HelloGuard& hello() { return hello_; }
    StreamStartWatch& streamStart() { return streamStart_; }

private:
    CurrentLink& currentLink_;
    PasscodeGuard passcode_;
    HelloGuard hello_;
    NoticeLimiter notices_;
    StreamStartWatch streamStart_;
};

}  // namespace lumox
