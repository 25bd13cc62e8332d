#pragma once
// Windows stand-in for the POSIX socket-address header, for shared tests that
// only build socket addresses (sockaddr_in, htons, inet_pton): Winsock
// declares the same names.
#include <winsock2.h>
#include <ws2tcpip.h>
