#pragma once

#include <cstddef>
#include <cstdint>

#include "common/phone_id.h"
#include "connection/link_listener.h"
#include "connection/phone_state.h"

namespace lumox {

// The engine instance's main interface. Its first four operations are the
// LinkListener through which links report; the rest follow in this order.
class EngineEvents : public LinkListener {
public:
    virtual ~EngineEvents() = default;
    // Every live instance i schedules a phone-list refresh after i x 0.5 s.
    virtual void OnPhonesChanged() = 0;
    // The state of a phone this instance works with was set; goes to the host.
    virtual void OnPhoneState(const PhoneId& phoneId, PhoneState state) = 0;
    virtual void OnPhoneDisconnected() = 0;
    virtual void OnMessage3(Link& link, const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnPhoneHello(Link& link, const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice24(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice16(std::int32_t a, std::int32_t b) = 0;
    virtual void OnNotice19(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice20(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice21(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice22(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnNotice25(const std::uint8_t* message, std::size_t length) = 0;
    // A video packet's payload (the message after its first 8 bytes) and the
    // word at offset 4 (the timestamp bits).
    virtual void OnVideoData(const std::uint8_t* payload, std::size_t payloadSize, std::uint32_t word) = 0;
    // Decoded PCM, 16-bit mono at 48 kHz; byteCount is twice the sample count.
    virtual void OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) = 0;
    virtual void OnMessage9(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnMessage5(const std::uint8_t* message, std::size_t length) = 0;
    virtual void OnMessage14(const std::uint8_t* message, std::size_t length) = 0;
    // The host's passcode hash for this phone, 0 when it knows none.
    virtual std::uint64_t GetPasscodeHash(const PhoneId& phoneId) = 0;
};

}  // namespace lumox
