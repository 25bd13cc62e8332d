// The usbmuxd client over libusbmuxd: linked on Linux, reached on Windows
// through the engine's own forwarders, which load the library by name and
// report failure when it is absent. Both builds see the library's header.
#include "platform/usbmux_client.h"

#include <usbmuxd.h>

#include <cerrno>
#include <cstring>

namespace lumox::platform {

class UsbmuxSubscription {
public:
    usbmuxd_subscription_context_t context = nullptr;
    UsbmuxEventCallback callback = nullptr;
    void* userData = nullptr;
};

namespace {

void onEvent(const usbmuxd_event_t* event, void* userData) {
    auto* subscription = static_cast<UsbmuxSubscription*>(userData);
    UsbmuxDeviceInfo device;
    device.handle = event->device.handle;
    device.productId = event->device.product_id;
    std::memcpy(device.udid, event->device.udid, sizeof device.udid);
    device.connectionType = static_cast<UsbmuxConnection>(event->device.conn_type);
    subscription->callback(UsbmuxEvent(event->event), device, subscription->userData);
}

}  // namespace

UsbmuxSubscription* usbmuxSubscribe(UsbmuxEventCallback callback, void* userData) {
    auto* subscription = new UsbmuxSubscription{nullptr, callback, userData};
    if (usbmuxd_events_subscribe(&subscription->context, onEvent, subscription) != 0) {
        delete subscription;
        return nullptr;
    }
    return subscription;
}

bool usbmuxReachable() {
    usbmuxd_device_info_t* devices = nullptr;
    const int count = usbmuxd_get_device_list(&devices);
    if (devices) usbmuxd_device_list_free(&devices);
    return count >= 0;
}

void usbmuxUnsubscribe(UsbmuxSubscription* subscription) {
    if (!subscription) return;
    usbmuxd_events_unsubscribe(subscription->context);
    delete subscription;
}

int usbmuxConnect(std::uint32_t handle, std::uint16_t port) { return usbmuxd_connect(handle, port); }

int usbmuxReceive(int socket, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& received,
                  unsigned timeoutMs) {
    received = 0;
    const int result = usbmuxd_recv_timeout(socket, reinterpret_cast<char*>(buffer), length, &received, timeoutMs);
    // The client library reports a reset and a time-out as the platform's
    // -ECONNRESET and -ETIMEDOUT; the link expects the values of the Windows
    // numbering (the same there).
    if (result == -ECONNRESET) return kUsbmuxConnectionReset;
    if (result == -ETIMEDOUT) return kUsbmuxTimedOut;
    return result;
}

int usbmuxSend(int socket, const void* data, std::uint32_t length) {
    std::uint32_t sent = 0;
    return usbmuxd_send(socket, static_cast<const char*>(data), length, &sent);
}

void usbmuxClose(int socket) { usbmuxd_disconnect(socket); }

}  // namespace lumox::platform
