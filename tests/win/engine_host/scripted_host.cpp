// lumox-winsession: a host for engine.dll driven by commands on stdin, for the
// end-to-end tests under Wine. Loads the DLL with LoadLibraryW, registers
// every callback and prints each callback as one line; commands run on the
// main thread (the host's thread).
//
//   lumox-winsession.exe [path\to\engine.dll]   (default: beside the exe)
//
// Commands: init N | open | uninit I | select I ID | format I N | active I | blank 0|1 |
//   refresh | threads | failure | dnssd | preview-size W H |
//   preview-run N (GetBackBufferNoRef + Render N times, 60 a second) |
//   preview-save FILE (the render target as a binary PPM) | preview-destroy |
//   usb-arrival (a device arrival sent to the engine's hidden window) | unload | quit
// Lines: ready | status I S | size I W H | phone I POS ID LABEL CURRENT |
//   menu I TEXT | opened R | threads N | failure none|TEXT |
//   dnssd bonjour=0|1 dnsapi-browse=0|1 | preview-size R | preview-run OK FAILED |
//   preview-saved W H | usb-arrival window=0|1 sent=0|1 | unloaded OK | error TEXT
//
// Under Wine, Direct3D 9 refuses CheckDeviceFormat for a render target with
// D3DUSAGE_DYNAMIC (D3DERR_NOTAVAILABLE), which a Windows driver accepts; the
// host then answers that one query without the dynamic flag, so the preview
// can be exercised (see patchWineFormatCheck).
#include <windows.h>
#include <d3d9.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "dll_path.h"
#include "engine.h"

namespace {

std::mutex outputMutex;

// The class of the engine's hidden window for device notifications.
constexpr wchar_t kEngineWindowClass[] = L"szAppNamee";
// GUID_DEVINTERFACE_USB_DEVICE
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr UINT kArrivalSendTimeoutMs = 10000;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    std::lock_guard lock(outputMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ENGINE_CALL onStatus(int32_t index, int32_t status) { say("status %d %d", int(index), int(status)); }
void ENGINE_CALL onNotice16(int32_t, int32_t, int32_t) {}
void ENGINE_CALL onVideoSize(int32_t index, int32_t w, int32_t h) {
    say("size %d %d %d", int(index), int(w), int(h));
}
void ENGINE_CALL onPhoneList(int32_t index, int32_t position, const char* id, const char* label, int32_t current) {
    say("phone %d %d %s %s %d", int(index), int(position), id ? id : "", label ? label : "", int(current));
}
void ENGINE_CALL onNotice19(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void ENGINE_CALL onNotice20(int32_t, float, float, float, int32_t) {}
void ENGINE_CALL onNotice21(int32_t, float, float, float, float) {}
void ENGINE_CALL onNotice22(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void ENGINE_CALL onNotice25(int32_t, int32_t, float) {}
void ENGINE_CALL onNotice24(int32_t, const char*, int32_t) {}
int32_t ENGINE_CALL onFormatMenu(int32_t index, const char* menu) {
    say("menu %d %s", int(index), menu ? menu : "");
    return 0;
}
uint64_t ENGINE_CALL onPasscodeHash(int32_t index, const uint8_t*, const char*) {
    say("passcode-asked %d", int(index));
    return 0;
}

// Threads of this process now.
int threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

// The engine's stored failure record (HKEY_CURRENT_USER), as text.
std::string failureRecord() {
    wchar_t value[512] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Lumox\\webcam", L"erd", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "none";
    std::string text;
    for (const wchar_t* c = value; *c; ++c) text.push_back(*c < 0x80 ? char(*c) : '?');
    return text;
}

// Whether the DNS-SD interfaces the engine could use exist in this system.
// A USB device interface arrival as the system announces it: sent, not
// posted, since its lParam points at the broadcast record (both Windows and
// Wine refuse to post WM_DEVICECHANGE with DBT_DEVICEARRIVAL). The engine's
// watcher thread takes it the next time it pumps its messages.
BOOL CALLBACK findEngineWindow(HWND window, LPARAM found) {
    wchar_t name[64];
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && GetClassNameW(window, name, 64) > 0 &&
        wcscmp(name, kEngineWindowClass) == 0) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void sendUsbArrival() {
    HWND window = nullptr;
    EnumWindows(&findEngineWindow, reinterpret_cast<LPARAM>(&window));
    BOOL sent = FALSE;
    if (window) {
        struct {
            DEV_BROADCAST_DEVICEINTERFACE_W header;
            wchar_t rest[64];
        } record{};
        record.header.dbcc_size = sizeof record;
        record.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record.header.dbcc_classguid = kUsbDeviceInterface;
        wcscpy(record.header.dbcc_name, L"\\\\?\\USB#VID_18D1&PID_4EE7#E2E1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
        DWORD_PTR result = 0;
        sent = SendMessageTimeoutW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&record),
                                   SMTO_NORMAL, kArrivalSendTimeoutMs, &result) != 0;
    }
    say("usb-arrival window=%d sent=%d", window ? 1 : 0, sent ? 1 : 0);
}

void printDnssd() {
    HMODULE bonjour = LoadLibraryW(L"dnssd.dll");
    HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
    const bool browse = dnsapi && GetProcAddress(dnsapi, "DnsServiceBrowse");
    say("dnssd bonjour=%d dnsapi-browse=%d", bonjour ? 1 : 0, browse ? 1 : 0);
    if (bonjour) FreeLibrary(bonjour);
    if (dnsapi) FreeLibrary(dnsapi);
}

// --- the preview -----------------------------------------------------------

using CheckDeviceFormatFn = HRESULT(WINAPI*)(IDirect3D9*, UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                             D3DFORMAT);
constexpr std::size_t kCheckDeviceFormatSlot = 10;  // IUnknown (3), then IDirect3D9 in declaration order
CheckDeviceFormatFn wineCheckDeviceFormat = nullptr;

HRESULT WINAPI checkDeviceFormatWithoutDynamic(IDirect3D9* self, UINT adapter, D3DDEVTYPE type,
                                               D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE resource,
                                               D3DFORMAT format) {
    if ((usage & D3DUSAGE_RENDERTARGET) && resource == D3DRTYPE_SURFACE) usage &= ~DWORD(D3DUSAGE_DYNAMIC);
    return wineCheckDeviceFormat(self, adapter, type, adapterFormat, usage, resource, format);
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Replaces CheckDeviceFormat in the Direct3D 9 object table that d3d9.dll
// shares between all its objects (the engine's included). Only under Wine.
void patchWineFormatCheck() {
    if (!underWine() || wineCheckDeviceFormat) return;
    HMODULE d3d9 = LoadLibraryW(L"d3d9.dll");  // kept loaded: the table lives in it
    using Create = IDirect3D9*(WINAPI*)(UINT);
    auto create =
        d3d9 ? reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(d3d9, "Direct3DCreate9"))) : nullptr;
    IDirect3D9* direct3d = create ? create(D3D_SDK_VERSION) : nullptr;
    if (!direct3d) {
        say("error no-direct3d");
        return;
    }
    void** table = *reinterpret_cast<void***>(direct3d);
    DWORD previous = 0;
    if (VirtualProtect(&table[kCheckDeviceFormatSlot], sizeof(void*), PAGE_READWRITE, &previous)) {
        wineCheckDeviceFormat = reinterpret_cast<CheckDeviceFormatFn>(table[kCheckDeviceFormatSlot]);
        table[kCheckDeviceFormatSlot] = reinterpret_cast<void*>(checkDeviceFormatWithoutDynamic);
        VirtualProtect(&table[kCheckDeviceFormatSlot], sizeof(void*), previous, &previous);
    }
    direct3d->Release();
}

// Copies the render target to system memory and writes it as a binary PPM.
bool saveSurface(IDirect3DSurface9* surface, const std::string& path, UINT& width, UINT& height) {
    D3DSURFACE_DESC desc{};
    IDirect3DDevice9* device = nullptr;
    if (!surface || FAILED(surface->GetDesc(&desc)) || FAILED(surface->GetDevice(&device))) return false;
    IDirect3DSurface9* copy = nullptr;
    bool ok = SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                            &copy, nullptr)) &&
              SUCCEEDED(device->GetRenderTargetData(surface, copy));
    D3DLOCKED_RECT locked{};
    if (ok) ok = SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY));
    if (ok) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ok = file != nullptr;
        if (file) {
            std::fprintf(file, "P6\n%u %u\n255\n", unsigned(desc.Width), unsigned(desc.Height));
            std::string row(std::size_t(desc.Width) * 3, '\0');
            for (UINT y = 0; y < desc.Height; ++y) {
                const auto* bgra = static_cast<const unsigned char*>(locked.pBits) + std::size_t(y) * locked.Pitch;
                for (UINT x = 0; x < desc.Width; ++x) {
                    row[3 * x] = char(bgra[4 * x + 2]);
                    row[3 * x + 1] = char(bgra[4 * x + 1]);
                    row[3 * x + 2] = char(bgra[4 * x]);
                }
                ok = ok && std::fwrite(row.data(), 1, row.size(), file) == row.size();
            }
            ok = std::fclose(file) == 0 && ok;
        }
        copy->UnlockRect();
    }
    if (copy) copy->Release();
    device->Release();
    width = desc.Width;
    height = desc.Height;
    return ok;
}

struct Exports {
    decltype(&EInitialize) initialize = nullptr;
    decltype(&EOpen) open = nullptr;
    decltype(&EUninitialize) uninitialize = nullptr;
    decltype(&SetCallback) setCallback = nullptr;
    decltype(&SetIdleCallback) setIdleCallback = nullptr;
    decltype(&ESelectPhone) selectPhone = nullptr;
    decltype(&ESetVideoFormat) setVideoFormat = nullptr;
    decltype(&ERefresh) refresh = nullptr;
    decltype(&ESetActiveIdx) setActiveIdx = nullptr;
    decltype(&ESetBlank) setBlank = nullptr;
    decltype(&SetSize) setSize = nullptr;
    decltype(&GetBackBufferNoRef) getBackBufferNoRef = nullptr;
    decltype(&Render) render = nullptr;
    decltype(&Destroy) destroy = nullptr;
};

template <typename Fn>
bool find(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) say("error export %s missing", name);
    return out != nullptr;
}

bool resolve(HMODULE module, Exports& e) {
    bool ok = find(module, "EInitialize", e.initialize);
    ok &= find(module, "EOpen", e.open);
    ok &= find(module, "EUninitialize", e.uninitialize);
    ok &= find(module, "SetCallback", e.setCallback);
    ok &= find(module, "SetIdleCallback", e.setIdleCallback);
    ok &= find(module, "ESelectPhone", e.selectPhone);
    ok &= find(module, "ESetVideoFormat", e.setVideoFormat);
    ok &= find(module, "ERefresh", e.refresh);
    ok &= find(module, "ESetActiveIdx", e.setActiveIdx);
    ok &= find(module, "ESetBlank", e.setBlank);
    ok &= find(module, "_SetSize@8", e.setSize);
    ok &= find(module, "_GetBackBufferNoRef@4", e.getBackBufferNoRef);
    ok &= find(module, "_Render@0", e.render);
    ok &= find(module, "_Destroy@0", e.destroy);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring dllPath = argc > 1 ? argv[1] : defaultDllPath();
    HMODULE engine = LoadLibraryW(dllPath.c_str());
    if (!engine) {
        say("error LoadLibraryW %lu", GetLastError());
        return 1;
    }
    Exports e;
    if (!resolve(engine, e)) return 1;
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        long a = 0, b = 0;
        std::string text;
        if (command == "quit") break;
        if (command == "threads") {
            say("threads %d", threadCount());
            continue;
        }
        if (command == "failure") {
            say("failure %s", failureRecord().c_str());
            continue;
        }
        if (command == "dnssd") {
            printDnssd();
            continue;
        }
        if (command == "usb-arrival") {
            sendUsbArrival();
            continue;
        }
        if (!engine) {
            say("error unloaded %s", command.c_str());
            continue;
        }
        if (command == "init" && (words >> a) && a >= 1 && a <= 4) {
            e.initialize(int32_t(a), onStatus);
            for (uint32_t i = 0; i < uint32_t(a); ++i) {
                e.setCallback(i, onNotice16, onVideoSize, onPhoneList, onNotice19, onNotice20, onNotice21,
                              onNotice22, onNotice25, onNotice24, onFormatMenu);
                e.setIdleCallback(i, onPasscodeHash);
            }
            say("ok init");
        } else if (command == "open") {
            say("opened %d", int(e.open()));
        } else if (command == "uninit" && (words >> a)) {
            e.uninitialize(uint32_t(a));
            say("ok uninit");
        } else if (command == "select" && (words >> a >> text)) {
            e.selectPhone(uint32_t(a), text.c_str());
            say("ok select");
        } else if (command == "format" && (words >> a >> b)) {
            e.setVideoFormat(uint32_t(a), int32_t(b));
            say("ok format");
        } else if (command == "active" && (words >> a)) {
            e.setActiveIdx(uint32_t(a));
            say("ok active");
        } else if (command == "blank" && (words >> a) && (a == 0 || a == 1)) {
            e.setBlank(uint8_t(a));
            say("ok blank");
        } else if (command == "preview-size" && (words >> a >> b) && a > 0 && b > 0 && a <= 16384 && b <= 16384) {
            patchWineFormatCheck();
            say("preview-size %d", int(e.setSize(uint32_t(a), uint32_t(b))));
        } else if (command == "preview-run" && (words >> a) && a > 0 && a <= 100000) {
            int succeeded = 0, failed = 0;
            for (long i = 0; i < a; ++i) {
                void* surface = nullptr;
                const bool ok = e.getBackBufferNoRef(&surface) >= 0 && surface && e.render() >= 0;
                ok ? ++succeeded : ++failed;
                Sleep(16);
            }
            say("preview-run %d %d", succeeded, failed);
        } else if (command == "preview-save" && (words >> text)) {
            void* surface = nullptr;
            UINT width = 0, height = 0;
            if (e.getBackBufferNoRef(&surface) >= 0 &&
                saveSurface(static_cast<IDirect3DSurface9*>(surface), text, width, height))
                say("preview-saved %u %u", unsigned(width), unsigned(height));
            else
                say("error preview-save");
        } else if (command == "preview-destroy") {
            e.destroy();
            say("ok preview-destroy");
        } else if (command == "refresh") {
            e.refresh();
            say("ok refresh");
        } else if (command == "unload") {
            const BOOL freed = FreeLibrary(engine);
            engine = nullptr;
            // The module must be gone from the process, not only released.
            say("unloaded %d", freed && !GetModuleHandleW(L"engine.dll") ? 1 : 0);
        } else {
            say("error bad-command %s", line.c_str());
        }
    }
    say("bye");
    return 0;
}
