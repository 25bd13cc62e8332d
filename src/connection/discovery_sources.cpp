// The discovery sources owned by instance 0 and how the instance's sinks are
// attached to them.
#include "connection/connection_layer.h"

namespace lumox {

void ConnectionLayer::startDiscovery() {}

void ConnectionLayer::stopDiscovery() {}

void ConnectionLayer::RefreshDiscovery() {}

}  // namespace lumox
