#pragma once

#include <cstdint>

namespace lumox::platform {

// How usbmuxd reaches a device; the values are usbmuxd's, and it may report
// others.
enum class UsbmuxConnection : std::int32_t { kNone = 0, kUsb = 1, kNetwork = 2 };

// The client side of usbmuxd: device events, and connections to ports on a
// device that behave like sockets.
struct UsbmuxDeviceInfo {
    std::uint32_t handle = 0;
    std::uint32_t productId = 0;
    char udid[44] = {};
    UsbmuxConnection connectionType = UsbmuxConnection::kNone;
};

enum class UsbmuxEvent { kAdd = 1, kRemove = 2, kPaired = 3 };

using UsbmuxEventCallback = void (*)(UsbmuxEvent event, const UsbmuxDeviceInfo& device, void* userData);

class UsbmuxSubscription;

// Whether usbmuxd answers now (its device list can be had).
bool usbmuxReachable();

// Null when the subscription failed. The callback runs on the client
// library's own event thread until the subscription is ended. While usbmuxd
// cannot be reached that thread waits for it in a way that loses a
// descriptor when the subscription ends then: subscribe once usbmuxd is
// reachable.
UsbmuxSubscription* usbmuxSubscribe(UsbmuxEventCallback callback, void* userData);
void usbmuxUnsubscribe(UsbmuxSubscription* subscription);

// A connection to `port` (host order) on the device: a socket, or negative.
int usbmuxConnect(std::uint32_t handle, std::uint16_t port);
// 0 and the received count; kUsbmuxTimedOut when nothing came within the
// wait; kUsbmuxConnectionReset when the connection was reset or ended; any
// other negative value is an error of the connection.
int usbmuxReceive(int socket, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& received,
                  unsigned timeoutMs);
// 0 on success.
int usbmuxSend(int socket, const void* data, std::uint32_t length);
void usbmuxClose(int socket);

constexpr int kUsbmuxConnectionReset = -108;
constexpr int kUsbmuxTimedOut = -138;

}  // namespace lumox::platform
