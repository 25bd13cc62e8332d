// Camera controls the host sends to the phone: button gestures, tap-to-focus,
// focus distance and the chosen resolution.
#include "common/message_header.h"
#include "common/wire.h"
#include "engine/engine_core.h"

namespace lumox {
namespace {
constexpr std::uint32_t kControlEventType = 0x10;
constexpr std::uint32_t kFocusPointType = 0x12;
constexpr std::uint32_t kFocusDistanceType = 0x19;
}  // namespace

void EngineCore::buttonEvent(std::int32_t code, std::int32_t value) {
    wire::Writer message(12);
    message.u32(makeHeader(kControlEventType, 12)).i32(code);
    switch (code) {
    case 2: case 3: case 5: case 10: message.i32(0); break;
    case 4: case 6: case 9: case 14: message.i32(value); break;
    case 7: message.f32(value < 0 ? -1.0f : float(value) / 10000.0f); break;
    case 8: message.f32(float(value) / 10000.0f); break;
    case 11: message.i32(2); break;
    default: return;
    }
    sendToPhone(message.data(), message.size());
}

void EngineCore::focus(float x, float y, std::uint8_t flag) {
    wire::Writer message(16);
    message.u32(makeHeader(kFocusPointType, 16)).f32(x).f32(y).u32(flag);
    sendToPhone(message.data(), message.size());
}

void EngineCore::focusDistance(std::int32_t mode, float distance) {
    wire::Writer message(12);
    message.u32(makeHeader(kFocusDistanceType, 12)).i32(mode).f32(distance);
    sendToPhone(message.data(), message.size());
}


}  // namespace lumox
