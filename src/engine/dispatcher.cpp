// The inbound dispatcher: what each control message from the phone does to the
// registry, the phone's state, the decoders and the host, and the protocol's
// immediate replies.
#include <cstdio>
#include <string>

#include "common/message_header.h"
#include "engine/dispatcher.h"
#include "connection/link.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"
#include "connection/failure_report.h"
#include "engine/audio_packet_decoder.h"
#include "engine/engine_events.h"
#include "engine/inbound_gate.h"
#include "engine/phone_states.h"

namespace lumox {
namespace {

template <typename Message>
void reply(Link& link, const Message& message) {
    // A reply that cannot be sent is lost; a failing link ends itself.
    link.Send(message.data(), message.size());
}

}  // namespace

void Dispatcher::dispatch(Link& link, const std::uint8_t* message, std::size_t length) {
    if (!msg::inboundLayoutFits(message, length)) {
        const unsigned type = message != nullptr && length >= kHeaderSize ? msg::messageType(message) : 0;
        RecordFailure(FailureTag(failure::kShortMessage.tag) << length << "." << type,
                      failure::kShortMessage.number);
        return;
    }
    const std::uint8_t type = msg::messageType(message);
    if (!gate_.admit(link, type, message, length)) return;
    switch (type) {
    case msg::kPhoneInfo: {
        const PhoneId messageId = msg::phoneInfoId(message);
        const std::int32_t kind = msg::phoneInfoKind(message);
        const std::string name = msg::phoneInfoName(message);
        registry_.phoneInfoReceived(messageId, link.phoneId(), name.c_str(), kind);
        events_.OnPhonesChanged();
        break;
    }
    case msg::kStreamStop:
        states_.set(link, PhoneState::kIdle);
        events_.OnPhoneDisconnected();
        break;
    case msg::kPing:
        ReportFailure(link);
        reply(link, msg::pingReply());
        events_.OnMessage3(link, message, length);
        break;
    case msg::kStreamActive:
        if (states_.get(link.phoneId()) != PhoneState::kStreaming) states_.set(link, PhoneState::kStreaming);
        events_.OnMessage5(message, length);
        break;
    case msg::kAudioPacket: audio_.decode(message + msg::kPacketDataOffset, length - msg::kPacketDataOffset); break;
    case msg::kVideoPacket:
        if (states_.get(link.phoneId()) != PhoneState::kStreaming) states_.set(link, PhoneState::kStreaming);
        events_.OnVideoData(message + msg::kPacketDataOffset, length - msg::kPacketDataOffset,
                            msg::videoPacketStampBits(message));
        break;
    case msg::kHello:
        // Fixed order: version, then any pending report, then the hello's own messages.
        reply(link, msg::engineVersion(msg::kEngineVersionA, msg::kEngineVersionB));
        ReportFailure(link);
        events_.OnPhoneHello(link, message, length);
        break;
    case msg::kNotice16: {
        const msg::Notice16 notice = msg::notice16(message);
        events_.OnNotice16(notice.a, notice.b);
        break;
    }
    case msg::kNotice19: events_.OnNotice19(message, length); break;
    case msg::kNotice20: events_.OnNotice20(message, length); break;
    case msg::kNotice21: events_.OnNotice21(message, length); break;
    case msg::kNotice22: events_.OnNotice22(message, length); break;
    case msg::kPasscodeChallenge: {
        const std::uint64_t challenge = msg::passcodeChallenge(message);
        states_.set(link, PhoneState::kPasscodeRequested);
        // The answer is hash XOR challenge: to a challenge of 0 it would be
        // the stored hash itself, so that one is never answered.
        if (challenge == 0) break;
        const std::uint64_t hash = events_.GetPasscodeHash(link.phoneId());
        if (hash != 0) reply(link, msg::passcodeAnswer(hash ^ challenge));
        break;
    }
    case msg::kNotice24: events_.OnNotice24(message, length); break;
    case msg::kNotice25: events_.OnNotice25(message, length); break;
    case msg::kFrameTimingEcho: events_.OnMessage9(message, length); break;
    case msg::kType14: events_.OnMessage14(message, length); break;
    default: break;
    }
}

}  // namespace lumox
