/*
 * Sockets need no start-up here, so the object reports itself started from construction.
 */
#include "platform/socket_library.h"

namespace lumox::platform {

SocketLibrary::SocketLibrary() : started_(true) {}
SocketLibrary::~SocketLibrary() = default;

}  // namespace lumox::platform
