#include "engine/connection_guards.h"

#include "connection/link.h"
#include "connection/messages.h"
#include "diagnostics/failure_record.h"
#include "platform/process_clock.h"

namespace lumox {
namespace {

bool isNotice(std::uint8_t type) {
    switch (type) {
    case msg::kNotice16:
    case msg::kNotice19:
    case msg::kNotice20:
    case msg::kNotice21:
    case msg::kNotice22:
    case msg::kNotice24:
    case msg::kNotice25: return true;
    default: return false;
    }
}

}  // namespace

void ConnectionGuards::connectionStarted(const Link& link) {
    passcode_.connectionStarted(link);
    hello_.connectionStarted(link);
    streamStart_.connectionStarted(link);
}

bool ConnectionGuards::accepts(const Link& link) const { return currentLink_.accepts(link); }

bool ConnectionGuards::admit(Link& link, std::uint8_t type, const std::uint8_t* message, std::size_t length) {
    switch (type) {
    case msg::kPasscodeChallenge:
        if (passcode_.firstChallenge(link)) return true;
        // One answer per connection: a phone that asks again is flooding.
        link.Close();
        return false;
    case msg::kHello:
        switch (hello_.check(link, message, length, ProcessClock::now())) {
        case HelloGuard::Verdict::kNew: return true;
        case HelloGuard::Verdict::kSame:
            // Unless a StreamStop let the link go: then it comes back.
            return !currentLink_.isCurrent(link);
        case HelloGuard::Verdict::kFlood:
            RecordFailure(failure::kHelloFlood);
            link.Close();
            return false;
        }
        return true;
    case msg::kStreamActive:
    case msg::kVideoPacket:
    case msg::kStreamStop:
        // The stream's messages count only on the current link: after a
        // StreamStop (which lets the link go) a phone alternating
        // StreamActive and StreamStop would make two status callbacks a
        // pair, and video there would feed a decoder the output ignores.
        if (!currentLink_.isCurrent(link)) return false;
        if (type != msg::kStreamStop) streamStart_.streaming(link);
        return true;
    default: return !isNotice(type) || notices_.admit(type, message, length, ProcessClock::now());
    }
}

}  // namespace lumox
