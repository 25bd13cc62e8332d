// The libusbmuxd / libplist forwarders without the two DLLs (the Wine prefix
// has neither): every call reports failure and clears what it would have
// returned through its output arguments.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <usbmuxd.h>

namespace {

void onEvent(const usbmuxd_event_t*, void*) {}

TEST(UsbmuxBinding, UsbmuxdCallsFailWithoutTheLibrary) {
    auto context = reinterpret_cast<usbmuxd_subscription_context_t>(0x1234);
    EXPECT_LT(usbmuxd_events_subscribe(&context, onEvent, nullptr), 0);
    EXPECT_EQ(context, nullptr);
    EXPECT_LT(usbmuxd_subscribe(onEvent, nullptr), 0);

    auto* list = reinterpret_cast<usbmuxd_device_info_t*>(0x1234);
    EXPECT_LT(usbmuxd_get_device_list(&list), 0);
    EXPECT_EQ(list, nullptr);

    EXPECT_LT(usbmuxd_connect(1, 4697), 0);
    uint32_t received = 77;
    char buffer[4];
    EXPECT_LT(usbmuxd_recv_timeout(3, buffer, sizeof buffer, &received, 10), 0);
    EXPECT_EQ(received, 0u);
    libusbmuxd_set_debug_level(1);  // no result; must simply return
}

TEST(UsbmuxBinding, PlistCallsFailWithoutTheLibrary) {
    EXPECT_EQ(plist_new_dict(), nullptr);
    EXPECT_EQ(plist_new_string("x"), nullptr);
    char* text = reinterpret_cast<char*>(0x1234);
    plist_get_string_val(nullptr, &text);
    EXPECT_EQ(text, nullptr);
    // The variadic accessor goes through its va_list twin.
    EXPECT_EQ(plist_access_path(nullptr, 2, "a", "b"), nullptr);
    plist_free(nullptr);
}

}  // namespace
