// The libusbmuxd and libplist client interfaces as a host reaches them: looked
// up with dlsym on the engine library's own handle, and called.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbmuxd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fake_usbmuxd.h"
#include "network_namespace.h"

namespace {

using namespace std::chrono_literals;

// The initializer runs for its effect, as part of static initialization; nothing reads the value,
// hence the attribute.
[[maybe_unused]] const bool privateNetwork = lumox::test::usePrivateNetwork();

// Opens the engine anew for each test and closes it afterwards, so a test gets at the client
// functions only through this handle and must not use a found pointer after TearDown.
class EngineHandle : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here
        // with a message instead of at a later call. RTLD_LOCAL keeps its symbols out of the
        // global scope, which leaves the handle as the way to reach them.
        engine_ = dlopen(LUMOX_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(engine_, nullptr) << dlerror();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and the handle is then null.
        if (engine_) dlclose(engine_);
    }
    // Callers pass decltype(&function) as F: the signature comes from the header, and since the
    // operand is not evaluated the test needs no link-time reference to the function. A missing
    // name gives null, so check before calling.
    template <typename F>
    F find(const char* name) {
        // dlsym on a handle also searches the libraries that the opened one depends on, so the
        // engine need not define the name itself.
        return reinterpret_cast<F>(dlsym(engine_, name));
    }
    void* engine_ = nullptr;
};

// The names a host looks up, and the library each must lead to.
struct Forwarded {
    const char* name;
    const char* library;
};

TEST_F(EngineHandle, FindsTheClientInterfacesInTheirOwnLibraries) {
    const Forwarded names[] = {
        {"usbmuxd_connect", "libusbmuxd"},
        {"usbmuxd_events_subscribe", "libusbmuxd"},
        {"usbmuxd_events_unsubscribe", "libusbmuxd"},
        {"usbmuxd_recv_timeout", "libusbmuxd"},
        {"usbmuxd_send", "libusbmuxd"},
        {"usbmuxd_disconnect", "libusbmuxd"},
        {"libusbmuxd_set_debug_level", "libusbmuxd"},
        {"libusbmuxd_set_use_inotify", "libusbmuxd"},
        {"plist_new_dict", "libplist"},
        {"plist_to_xml", "libplist"},
        {"plist_from_xml", "libplist"},
        {"plist_free", "libplist"},
    };
    for (const Forwarded& f : names) {
        SCOPED_TRACE(f.name);
        void* symbol = dlsym(engine_, f.name);
        ASSERT_NE(symbol, nullptr) << dlerror();
        // dladdr maps the address back to the shared object containing it. A definition inside the
        // engine would give the engine's path and fail the check below.
        Dl_info info{};
        ASSERT_NE(dladdr(symbol, &info), 0);
        // A substring match, so the directory and any version suffix of the file do not matter.
        EXPECT_NE(std::strstr(info.dli_fname, f.library), nullptr) << info.dli_fname;
    }
}

TEST_F(EngineHandle, PlistRoundTripThroughTheEngine) {
    auto newDict = find<decltype(&plist_new_dict)>("plist_new_dict");
    auto newString = find<decltype(&plist_new_string)>("plist_new_string");
    auto dictSet = find<decltype(&plist_dict_set_item)>("plist_dict_set_item");
    auto dictGet = find<decltype(&plist_dict_get_item)>("plist_dict_get_item");
    auto stringValue = find<decltype(&plist_get_string_val)>("plist_get_string_val");
    auto toXml = find<decltype(&plist_to_xml)>("plist_to_xml");
    auto fromXml = find<decltype(&plist_from_xml)>("plist_from_xml");
    auto xmlFree = find<decltype(&plist_to_xml_free)>("plist_to_xml_free");
    auto plistFree = find<decltype(&plist_free)>("plist_free");
    ASSERT_TRUE(newDict && newString && dictSet && dictGet && stringValue && toXml && fromXml && xmlFree &&
                plistFree);

    plist_t dict = newDict();
    ASSERT_NE(dict, nullptr);
    // The dictionary takes ownership of the string node; freeing the dictionary at the end frees
    // both.
    dictSet(dict, "MessageType", newString("Listen"));
    char* xml = nullptr;
    std::uint32_t length = 0;
    toXml(dict, &xml, &length);
    ASSERT_NE(xml, nullptr);
    const std::string text(xml, length);
    EXPECT_NE(text.find("<key>MessageType</key>"), std::string::npos) << text;
    EXPECT_NE(text.find("<string>Listen</string>"), std::string::npos) << text;

    plist_t back = nullptr;
    fromXml(xml, length, &back);
    ASSERT_NE(back, nullptr);
    char* value = nullptr;
    // The node from dictGet still belongs to back, while the string is a copy for the caller,
    // released with free.
    stringValue(dictGet(back, "MessageType"), &value);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "Listen");
    std::free(value);
    xmlFree(xml);
    plistFree(back);
    plistFree(dict);
}

// Atomic because libusbmuxd calls the callback from its own thread while the test polls the count.
std::atomic<int> addEvents{0};

void countAdds(const usbmuxd_event_t* event, void*) {
    if (event->event == UE_DEVICE_ADD && event->device.handle == 12) addEvents.fetch_add(1);
}

TEST_F(EngineHandle, UsbmuxdClientThroughTheEngineReachesTheService) {
    LUMOX_REQUIRE_PRIVATE_NETWORK();
    auto setDebug = find<decltype(&libusbmuxd_set_debug_level)>("libusbmuxd_set_debug_level");
    auto subscribe = find<decltype(&usbmuxd_events_subscribe)>("usbmuxd_events_subscribe");
    auto unsubscribe = find<decltype(&usbmuxd_events_unsubscribe)>("usbmuxd_events_unsubscribe");
    auto connect = find<decltype(&usbmuxd_connect)>("usbmuxd_connect");
    auto disconnect = find<decltype(&usbmuxd_disconnect)>("usbmuxd_disconnect");
    auto receive = find<decltype(&usbmuxd_recv_timeout)>("usbmuxd_recv_timeout");
    auto list = find<decltype(&usbmuxd_get_device_list)>("usbmuxd_get_device_list");
    auto listFree = find<decltype(&usbmuxd_device_list_free)>("usbmuxd_device_list_free");
    ASSERT_TRUE(setDebug && subscribe && unsubscribe && connect && disconnect && receive && list && listFree);
    setDebug(0);

    // The device's control port, served here.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t addressLength = sizeof address;
    // The bind asked for port 0, so the kernel picked a free one; this reads it back, in network
    // byte order.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength);
    ASSERT_EQ(listen(listener, 1), 0);

    lumox::test::FakeUsbmuxd usbmuxd;
    ASSERT_TRUE(usbmuxd.ready());
    // Device port 4699 leads to the listener, and 4697 is left unmapped for the refused connect
    // below.
    ASSERT_TRUE(usbmuxd.attach(12, lumox::test::FakeUsbmuxd::Connection::kUsb, {{4699, ntohs(address.sin_port)}}));

    usbmuxd_subscription_context_t context = nullptr;
    ASSERT_EQ(subscribe(&context, countAdds, nullptr), 0);
    // Polls for at most 200 times 10 ms, about two seconds, and stops at the first event.
    for (int i = 0; i < 200 && addEvents.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(addEvents.load(), 1);

    usbmuxd_device_info_t* devices = nullptr;
    // The return value is the number of devices, so exactly one is expected.
    ASSERT_EQ(list(&devices), 1);
    EXPECT_EQ(devices[0].handle, 12u);
    EXPECT_EQ(devices[0].conn_type, CONNECTION_TYPE_USB);
    listFree(&devices);

    // From here on this name hides the socket() function, just as the connect pointer above hides
    // the system call.
    const int socket = connect(12, 4699);
    ASSERT_GE(socket, 0);
    // accept blocks until a client arrives, so the connect has to be asserted first.
    const int phone = accept(listener, nullptr, nullptr);
    ASSERT_GE(phone, 0);
    ASSERT_EQ(send(phone, "ping", 4, MSG_NOSIGNAL), 4);
    char buffer[8] = {};
    std::uint32_t received = 0;
    EXPECT_EQ(receive(socket, buffer, 4, &received, 2000), 0);
    EXPECT_EQ(std::string(buffer, received), "ping");
    EXPECT_LT(connect(12, 4697), 0);  // nothing behind that port
    disconnect(socket);
    close(phone);
    close(listener);
    unsubscribe(context);
    // Each entry reads device, port, result: 0 for the connect that succeeded, nonzero for the
    // refused one, in call order.
    EXPECT_EQ(usbmuxd.connects(), (std::vector<std::string>{"12:4699:0", "12:4697:3"}));
}

}  // namespace
