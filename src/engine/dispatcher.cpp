// The inbound dispatcher: what each control message from the phone does to the
// registry, the phone's state, the decoders and the host, and the protocol's
// immediate replies.
#include <cstdio>
#include <string>

#include "common/message_header.h"
#include "engine/connection_layer.h"
#include "connection/messages.h"
#include "connection/phone_registry.h"
#include "diagnostics/failure_record.h"
#include "connection/failure_report.h"

namespace lumox {
namespace {

// A message too short for its type's layout (or whose header disagrees with
// its received length) is dropped with this record.
constexpr std::int32_t kShortMessageFailure = 247;

template <typename Message>
void reply(Link& link, const Message& message) {
    // A reply that cannot be sent is lost; a failing link ends itself.
    link.Send(message.data(), message.size());
}

}  // namespace

void ConnectionLayer::OnMessage(Link& link, const std::uint8_t* message, std::size_t length) {
    if (!msg::inboundLayoutFits(message, length)) {
        const unsigned type = message != nullptr && length >= kHeaderSize ? msg::messageType(message) : 0;
        RecordFailure("qc." + std::to_string(length) + "." + std::to_string(type), kShortMessageFailure);
        return;
    }
    const std::uint8_t type = msg::messageType(message);
    switch (type) {
    case msg::kPhoneInfo: {
        const PhoneId messageId = msg::phoneInfoId(message);
        const std::int32_t kind = msg::phoneInfoKind(message);
        const std::string name = msg::phoneInfoName(message);
        auto& registry = PhoneRegistry::instance();
        {
            std::lock_guard lock(registry.mutex());
            for (auto& entry : registry.entries()) {
                if (entry->id != messageId && entry->id != link.phoneId()) continue;
                std::snprintf(entry->name, sizeof entry->name, "%s", name.c_str());
                entry->kind = kind;
            }
        }
        OnPhonesChanged();
        break;
    }
    case msg::kStreamStop:
        SetPhoneState(link, PhoneState::kIdle);
        OnPhoneDisconnected();
        break;
    case msg::kPing:
        ReportFailure(link);
        reply(link, msg::pingReply());
        OnMessage3(link, message, length);
        break;
    case msg::kStreamActive:
        if (GetPhoneState(link.phoneId()) != PhoneState::kStreaming) SetPhoneState(link, PhoneState::kStreaming);
        OnMessage5(message, length);
        break;
    case msg::kAudioPacket:
        DecodeAudioPacket(message + msg::kPacketDataOffset, length - msg::kPacketDataOffset);
        break;
    case msg::kVideoPacket:
        if (GetPhoneState(link.phoneId()) != PhoneState::kStreaming) SetPhoneState(link, PhoneState::kStreaming);
        OnVideoData(message + msg::kPacketDataOffset, length - msg::kPacketDataOffset,
                    msg::videoPacketStampBits(message));
        break;
    case msg::kHello:
        // Fixed order: version, then any pending report, then the hello's own messages.
        reply(link, msg::engineVersion(msg::kEngineVersionA, msg::kEngineVersionB));
        ReportFailure(link);
        OnPhoneHello(link, message, length);
        break;
    case msg::kNotice16: {
        const msg::Notice16 notice = msg::notice16(message);
        OnNotice16(notice.a, notice.b);
        break;
    }
    case msg::kNotice19: OnNotice19(message, length); break;
    case msg::kNotice20: OnNotice20(message, length); break;
    case msg::kNotice21: OnNotice21(message, length); break;
    case msg::kNotice22: OnNotice22(message, length); break;
    case msg::kPasscodeChallenge: {
        const std::uint64_t challenge = msg::passcodeChallenge(message);
        SetPhoneState(link, PhoneState::kPasscodeRequested);
        // The answer is hash XOR challenge: to a challenge of 0 it would be
        // the stored hash itself, so that one is never answered.
        if (challenge == 0) break;
        const std::uint64_t hash = GetPasscodeHash(link.phoneId());
        if (hash != 0) reply(link, msg::passcodeAnswer(hash ^ challenge));
        break;
    }
    case msg::kNotice24: OnNotice24(message, length); break;
    case msg::kNotice25: OnNotice25(message, length); break;
    case msg::kFrameTimingEcho: OnMessage9(message, length); break;
    case msg::kType14: OnMessage14(message, length); break;
    default: break;
    }
}

}  // namespace lumox
