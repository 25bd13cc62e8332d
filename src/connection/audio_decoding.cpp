#include "connection/connection_layer.h"

namespace lumox {

// Audio is not decoded yet; packets are dropped.
void ConnectionLayer::DecodeAudioPacket(const std::uint8_t*, std::size_t) {}

}  // namespace lumox
