// Device interfaces on Windows: SetupAPI enumeration of the capture class,
// CreateFileW and DeviceIoControl. Needs setupapi at link time.
#include "platform/device.h"

#include <windows.h>
#include <initguid.h>
#include <setupapi.h>

#include <atomic>
#include <vector>

#include "platform/win32/wide_text.h"

namespace lumox::platform {
namespace {

// KSCATEGORY_CAPTURE
const GUID kCaptureCategory = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Owns an open device handle and sends it control requests that block until the driver answers.
// Once an error shows that the device is gone, lost() stays true for the life of the object;
// opening the device again gives a new object. The flag is atomic, so it can be read while another
// thread is inside control().
class HandleDevice final : public Device {
public:
    explicit HandleDevice(HANDLE handle) : handle_(handle) {}
    ~HandleDevice() override { CloseHandle(handle_); }

    bool control(std::uint32_t code, const void* input, std::size_t inputSize, void* output, std::size_t outputSize,
                 std::size_t& returned) override {
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(handle_, code, const_cast<void*>(input), DWORD(inputSize), output,
                                        DWORD(outputSize), &got, nullptr);
        // A failed request reports 0 bytes, whatever the driver stored in got.
        returned = ok ? std::size_t(got) : 0;
        // GetLastError is read right after the failed call, before another system call can
        // overwrite it.
        if (!ok && meansGone(GetLastError())) lost_.store(true);
        return ok != FALSE;
    }

    bool lost() override { return lost_.load(); }

private:
    // Errors of a device whose driver has gone (removed, stopped, or its
    // relay no longer connected), as opposed to a refused request.
    static constexpr DWORD kErrorNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE

    static bool meansGone(DWORD error) {
        switch (error) {
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case kErrorNoSuchDevice:
        case ERROR_INVALID_HANDLE:
        case ERROR_BROKEN_PIPE:
        case ERROR_FILE_NOT_FOUND: return true;
        default: return false;
        }
    }

    HANDLE handle_;
    std::atomic<bool> lost_{false};
};

}  // namespace

// Calls visit with the first hardware id and the device path of each present capture interface.
// Returns false only if the device set cannot be opened; true with no visit means that nothing was
// found. Interfaces whose details cannot be read are skipped.
bool listCaptureDevices(const std::function<void(const std::string&, const std::string&)>& visit) {
    HDEVINFO set = SetupDiGetClassDevsW(&kCaptureCategory, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kCaptureCategory, index, &interfaceData)) break;
        DWORD needed = 0;
        // This call is expected to fail: without a buffer it only reports the size needed.
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        // The extra wide character stays zero, because the next call is told only about needed
        // bytes, so the path is terminated in any case.
        std::vector<std::uint8_t> detailBytes(needed + sizeof(wchar_t));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBytes.data());
        // cbSize is the size of the fixed structure, not of the buffer; SetupAPI rejects other
        // values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA deviceData{};
        deviceData.cbSize = sizeof deviceData;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, needed, nullptr, &deviceData)) continue;
        // The hardware-id property is a list of strings; its first one counts.
        wchar_t hardwareIds[256 + 1] = {};
        DWORD type = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(set, &deviceData, SPDRP_HARDWAREID, &type,
                                               reinterpret_cast<BYTE*>(hardwareIds), 512, nullptr))
            continue;
        // 512 bytes fill elements 0 to 255, so element 256 is the terminator.
        hardwareIds[256] = L'\0';
        visit(toUtf8(hardwareIds), toUtf8(detail->DevicePath));
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

std::unique_ptr<Device> Device::open(const std::string& path, std::uint32_t& error) {
    error = 0;
    const std::wstring wide = toWide(path.c_str());
    // Flags of 0 open the handle for synchronous use, which control() relies on when it passes no
    // OVERLAPPED record.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return nullptr;
    }
    return std::make_unique<HandleDevice>(handle);
}

}  // namespace lumox::platform
