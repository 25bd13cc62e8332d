// lumox-install-relay.exe: installs the test-only relay driver into a Wine
// prefix and waits until its device interfaces are present.
//
//   lumox-install-relay.exe DRIVER.sys [INSTANCES]
//
// Copies the driver into system32\drivers, registers it as a kernel service,
// creates one root-enumerated device node per microphone and camera of
// instances 0 .. INSTANCES-1 (default 1) whose hardware ids are the ones the
// engine's device scan matches, then starts the service; the driver's
// AddDevice registers each node's capture interface. Nodes and service that
// exist already are kept, so running it twice is harmless.
// Prints "installed devices=N" and exits 0, or "install-failed STEP error=E".
#include <windows.h>
#include <initguid.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/device_contract.h"

namespace {

constexpr const wchar_t* kService = L"lumoxrelay";
constexpr const wchar_t* kImagePath = L"\\SystemRoot\\system32\\drivers\\lumoxrelay.sys";
constexpr DWORD kWaitMs = 15000;
constexpr DWORD kPollMs = 50;

// The media device class.
const GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// KSCATEGORY_CAPTURE
const GUID kCaptureCategory = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

int fail(const char* step, DWORD error) {
    std::printf("install-failed %s error=%lu\n", step, error);
    std::fflush(stdout);
    return 1;
}

std::wstring widen(const char* text) {
    std::wstring out;
    for (; *text; ++text) out.push_back(wchar_t(static_cast<unsigned char>(*text)));
    return out;
}

bool copyDriver(const wchar_t* source, DWORD& error) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        error = GetLastError();
        return false;
    }
    const std::wstring target = std::wstring(system) + L"\\drivers\\lumoxrelay.sys";
    if (CopyFileW(source, target.c_str(), FALSE)) return true;
    error = GetLastError();
    // A running driver keeps its file open: it was installed before.
    return error == ERROR_SHARING_VIOLATION && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// Creates the service, or opens it and sets its configuration when it exists.
SC_HANDLE createService(SC_HANDLE manager) {
    SC_HANDLE service =
        CreateServiceW(manager, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, kImagePath, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service || GetLastError() != ERROR_SERVICE_EXISTS) return service;
    service = OpenServiceW(manager, kService, SERVICE_ALL_ACCESS);
    if (service && !ChangeServiceConfigW(service, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         kImagePath, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        CloseServiceHandle(service);
        return nullptr;
    }
    return service;
}

// One device node ROOT\LUMOXRELAY\<number> with `hardwareId`, bound to the
// service. An existing node is left as it is.
bool createDeviceNode(int number, const std::wstring& hardwareId, DWORD& error) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&kMediaClass, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    wchar_t instanceId[64];
    std::swprintf(instanceId, 64, L"ROOT\\LUMOXRELAY\\%04d", number);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    bool ok = SetupDiCreateDeviceInfoW(set, instanceId, &kMediaClass, nullptr, nullptr, 0, &device) != FALSE;
    if (!ok) {
        error = GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        return error == ERROR_DEVINST_ALREADY_EXISTS;
    }
    // REG_MULTI_SZ: the id, then an empty string.
    std::wstring ids = hardwareId;
    ids.push_back(L'\0');
    ids.push_back(L'\0');
    const std::wstring service = std::wstring(kService) + L'\0';
    ok =
        SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
        SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                          DWORD(ids.size() * sizeof(wchar_t))) &&
        SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, reinterpret_cast<const BYTE*>(service.data()),
                                          DWORD(service.size() * sizeof(wchar_t)));
    if (!ok) error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

int presentInterfaces() {
    HDEVINFO set = SetupDiGetClassDevsW(&kCaptureCategory, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &kCaptureCategory, DWORD(count), &data)) ++count;
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: lumox-install-relay.exe DRIVER.sys [INSTANCES]\n");
        return 2;
    }
    const int instances = argc == 3 ? _wtoi(argv[2]) : 1;
    if (instances < 1 || instances > lumox::vdev::kInstances) {
        std::fprintf(stderr, "lumox-install-relay: INSTANCES is 1 to %d\n", lumox::vdev::kInstances);
        return 2;
    }
    DWORD error = 0;
    if (!copyDriver(argv[1], error)) return fail("copy", error);

    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager.get()) return fail("service-manager", GetLastError());
    ServiceHandle service(createService(manager.get()));
    if (!service.get()) return fail("create-service", GetLastError());

    for (int i = 0; i < instances; ++i) {
        if (!createDeviceNode(2 * i, widen(lumox::vdev::kMicrophoneIds[std::size_t(i)]), error))
            return fail("microphone-node", error);
        if (!createDeviceNode(2 * i + 1, widen(lumox::vdev::kCameraIds[std::size_t(i)]), error))
            return fail("camera-node", error);
    }
    if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return fail("start-service", GetLastError());

    const int wanted = 2 * instances;
    int present = 0;
    for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
        present = presentInterfaces();
        if (present >= wanted) break;
        Sleep(kPollMs);
    }
    if (present < wanted) return fail("interfaces", DWORD(present));
    std::printf("installed devices=%d\n", present);
    std::fflush(stdout);
    return 0;
}
