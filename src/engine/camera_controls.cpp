// Camera controls the host sends to the phone: button gestures, tap-to-focus
// and focus distance (the chosen resolution is format_requests.cpp's).
#include "common/wire.h"
#include "connection/messages.h"
#include "engine/engine_core.h"

namespace lumox {

void EngineCore::buttonEvent(std::int32_t code, std::int32_t value) {
    std::uint32_t valueBits = 0;
    switch (code) {
    case 2:
    case 3:
    case 5:
    case 10: valueBits = 0; break;
    case 4:
    case 6:
    case 9:
    case 14: valueBits = std::uint32_t(value); break;
    case 7: valueBits = wire::floatToBits(value < 0 ? -1.0f : float(value) / 10000.0f); break;
    case 8: valueBits = wire::floatToBits(float(value) / 10000.0f); break;
    case 11: valueBits = 2; break;
    default: return;
    }
    sendToPhone(msg::controlEvent(code, valueBits));
}

void EngineCore::focus(float x, float y, std::uint8_t flag) { sendToPhone(msg::focusPoint(x, y, flag)); }

void EngineCore::focusDistance(std::int32_t mode, float distance) {
    sendToPhone(msg::focusDistance(mode, distance));
}

}  // namespace lumox
