/*
 * Adapts the C interface of the usbmuxd client library to the layer's own types. A subscription
 * object travels through the library as user data, so that onEvent can translate each event and
 * call the layer's callback with the layer's user pointer. The connection functions pass the
 * library's socket numbers and results through unchanged.
 */
#include "platform/usbmux_client.h"

#include <winsock2.h>

#include <cstdint>

// The client library's interface, as the engine's own forwarders export it:
// they load the library by name and report failure when it is absent.
extern "C" {
// These declarations have to match the library's binary layout: a changed field order, array size
// or type would make onEvent read the wrong bytes.
enum usbmux_connection_type { CONNECTION_TYPE_USB = 1, CONNECTION_TYPE_NETWORK };
typedef struct {
    uint32_t handle;
    uint32_t product_id;
    char udid[44];
    enum usbmux_connection_type conn_type;
    char conn_data[200];
} usbmuxd_device_info_t;
typedef struct {
    int event;
    usbmuxd_device_info_t device;
} usbmuxd_event_t;
typedef void (*usbmuxd_event_cb_t)(const usbmuxd_event_t* event, void* user_data);
typedef struct usbmuxd_subscription_context* usbmuxd_subscription_context_t;
int usbmuxd_events_subscribe(usbmuxd_subscription_context_t* context, usbmuxd_event_cb_t callback, void* user_data);
int usbmuxd_events_unsubscribe(usbmuxd_subscription_context_t context);
int usbmuxd_connect(const uint32_t handle, const unsigned short tcp_port);
int usbmuxd_disconnect(int sfd);
int usbmuxd_send(int sfd, const char* data, uint32_t len, uint32_t* sent_bytes);
int usbmuxd_recv_timeout(int sfd, char* data, uint32_t len, uint32_t* recv_bytes, unsigned int timeout);
}

#include <cstring>

namespace lumox::platform {

// Joins the library's context, needed to unsubscribe, with the callback and user pointer that
// onEvent needs.
class UsbmuxSubscription {
public:
    usbmuxd_subscription_context_t context = nullptr;
    UsbmuxEventCallback callback = nullptr;
    void* userData = nullptr;
};

namespace {

// Called by the library for each event. It copies the fields into a local UsbmuxDeviceInfo, which
// lasts only for the duration of the callback, so a receiver that needs it later must copy it.
void onEvent(const usbmuxd_event_t* event, void* userData) {
    auto* subscription = static_cast<UsbmuxSubscription*>(userData);
    UsbmuxDeviceInfo device;
    device.handle = event->device.handle;
    device.productId = event->device.product_id;
    std::memcpy(device.udid, event->device.udid, sizeof device.udid);
    device.connectionType = event->device.conn_type;
    subscription->callback(UsbmuxEvent(event->event), device, subscription->userData);
}

}  // namespace

UsbmuxSubscription* usbmuxSubscribe(UsbmuxEventCallback callback, void* userData) {
    // Callback and user pointer are in place before subscribing, because events may arrive before
    // the call returns. The object is on the heap because the library keeps its address until it
    // is unsubscribed.
    auto* subscription = new UsbmuxSubscription{nullptr, callback, userData};
    if (usbmuxd_events_subscribe(&subscription->context, onEvent, subscription) != 0) {
        delete subscription;
        return nullptr;
    }
    return subscription;
}

void usbmuxUnsubscribe(UsbmuxSubscription* subscription) {
    if (!subscription) return;
    // Unsubscribing comes before the delete, since onEvent reads the subscription object.
    usbmuxd_events_unsubscribe(subscription->context);
    delete subscription;
}

int usbmuxConnect(std::uint32_t handle, std::uint16_t port) { return usbmuxd_connect(handle, port); }

int usbmuxReceive(int socket, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& received,
                  unsigned timeoutMs) {
    // Cleared first, so the caller sees a count of 0 if the library fails without writing one.
    received = 0;
    const int result = usbmuxd_recv_timeout(socket, reinterpret_cast<char*>(buffer), length, &received, timeoutMs);
    return result;
}

int usbmuxSend(int socket, const void* data, std::uint32_t length) {
    std::uint32_t sent = 0;
    return usbmuxd_send(socket, static_cast<const char*>(data), length, &sent);
}

void usbmuxClose(int socket) { usbmuxd_disconnect(socket); }

}  // namespace lumox::platform
