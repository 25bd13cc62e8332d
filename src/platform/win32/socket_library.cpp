/*
 * Keeps Winsock 2.2 started while the object lives, pairing only a successful WSAStartup with
 * WSACleanup.
 */
#include "platform/socket_library.h"

#include <winsock2.h>

namespace lumox::platform {

SocketLibrary::SocketLibrary() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (started_) WSACleanup();
}

}  // namespace lumox::platform
