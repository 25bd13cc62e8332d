#include "connection/connection_layer.h"

namespace lumox {

// Inbound control messages are not dispatched yet.
void ConnectionLayer::OnMessage(Link&, const std::uint8_t*, std::size_t) {}

}  // namespace lumox
