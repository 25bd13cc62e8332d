/*
 * Turns Windows device, power and session messages into one pending event and one exit flag.
 * create registers a window class, makes a window that is never shown and subscribes it to USB
 * device interfaces. dispatch pumps the messages, the window procedure records what they mean, and
 * dispatch then takes the result. Both must run on the same thread, because a window's messages go
 * to the thread that created it. The event and the flag are shared by the whole process, not held
 * per watch.
 */
#include "platform/usb_events.h"

#include <windows.h>
#include <dbt.h>

#include <atomic>

namespace lumox::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"szAppNamee";
// GUID_DEVINTERFACE_USB_DEVICE
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Written by the window procedure on the watcher thread that owns the window.
std::atomic<int> deviceEvent{0};
// Starts true and is only ever cleared, by the end of the session.
std::atomic<bool> killServer{true};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DEVICECHANGE:
        if (wParam == DBT_DEVICEARRIVAL)
            deviceEvent.store(UsbEventWatch::kArrival);
        else if (wParam == DBT_DEVICEREMOVECOMPLETE)
            deviceEvent.store(UsbEventWatch::kRemoval);
        break;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMRESUMEAUTOMATIC) deviceEvent.store(UsbEventWatch::kResume);
        break;
    case WM_QUERYENDSESSION:
        // An lParam of 0 means shutdown or restart, and the ENDSESSION_LOGOFF bit means that the
        // user is logging off. A request that carries only other bits, such as closing
        // applications for an update, leaves the flag as it is.
        if (lParam == 0 || (DWORD(lParam) & ENDSESSION_LOGOFF) != 0) killServer.store(false);
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

class UsbEventWatch::Impl {
public:
    // Undoes create in reverse order, skipping steps that were not reached. The window has to go
    // before its class, since a class with an open window cannot be unregistered.
    ~Impl() {
        if (notification) UnregisterDeviceNotification(notification);
        if (window) DestroyWindow(window);
        if (registered) UnregisterClassW(kWindowClass, nullptr);
    }
    bool registered = false;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
};

std::unique_ptr<UsbEventWatch> UsbEventWatch::create() {
    auto impl = std::make_unique<Impl>();
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassW(&windowClass)) return nullptr;
    impl->registered = true;
    // An ordinary top-level window with no parent: a message-only window would not receive
    // broadcasts such as the power and session messages.
    impl->window = CreateWindowExW(0, kWindowClass, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    if (impl->window) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kUsbDeviceInterface;
        impl->notification = RegisterDeviceNotificationW(impl->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    return std::unique_ptr<UsbEventWatch>(new UsbEventWatch(std::move(impl)));
}

UsbEventWatch::UsbEventWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UsbEventWatch::~UsbEventWatch() = default;

UsbEventWatch::Event UsbEventWatch::dispatch() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Takes the event and clears it in one step. Only the latest one is kept, so an arrival
    // followed by a removal within one pump is reported as a removal.
    return Event(deviceEvent.exchange(kNone));
}

bool UsbEventWatch::killServerAtExit() const { return killServer.load(); }

}  // namespace lumox::platform
