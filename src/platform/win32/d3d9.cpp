// Direct3D 9 / 9Ex through "d3d9.dll", loaded at run time, and the hidden
// window that hears WM_DISPLAYCHANGE. Each wrapper holds one COM reference.
#include <windows.h>
#include <d3d9.h>

#include "platform/d3d9.h"

namespace lumox::platform::d3d9 {
namespace {

// Results go back to the caller as HResult with no translation, so the two types must have the
// same size for all 32 bits of a code to survive, the top bit that marks a failure included.
static_assert(sizeof(HResult) == sizeof(HRESULT));

// The two interface ids we query for, here so that no GUID library is needed.
constexpr GUID kIidDirect3D9 = {0x81BDCBCA, 0x64D4, 0x426D, {0xAE, 0x8D, 0xAD, 0x01, 0x47, 0xF4, 0x27, 0x5C}};
constexpr GUID kIidDirect3DDevice9 = {0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};

// The numeric value passes straight through, with no table in between. An enumerator whose value
// differs from Direct3D's own would ask for another format without any error here.
D3DFORMAT toNative(Format format) { return D3DFORMAT(std::uint32_t(format)); }
D3DDEVTYPE toNative(DeviceType type) { return D3DDEVTYPE(std::uint32_t(type)); }

// Builds a fresh native block for one creation call. It starts zeroed, and the caller's block is
// only read. The multisample type and the depth-stencil format are cast from plain values, and the
// latter counts only when enableAutoDepthStencil is set.
D3DPRESENT_PARAMETERS toNative(const PresentParameters& p) {
    D3DPRESENT_PARAMETERS n{};
    n.BackBufferWidth = p.backBufferWidth;
    n.BackBufferHeight = p.backBufferHeight;
    n.BackBufferFormat = toNative(p.backBufferFormat);
    n.BackBufferCount = p.backBufferCount;
    n.MultiSampleType = D3DMULTISAMPLE_TYPE(p.multiSampleType);
    n.MultiSampleQuality = p.multiSampleQuality;
    n.SwapEffect = D3DSWAPEFFECT(std::uint32_t(p.swapEffect));
    n.hDeviceWindow = static_cast<HWND>(p.deviceWindow);
    n.Windowed = p.windowed ? TRUE : FALSE;
    n.EnableAutoDepthStencil = p.enableAutoDepthStencil ? TRUE : FALSE;
    n.AutoDepthStencilFormat = D3DFORMAT(p.autoDepthStencilFormat);
    n.Flags = p.flags;
    n.FullScreen_RefreshRateInHz = p.fullScreenRefreshRate;
    n.PresentationInterval = p.presentationInterval;
    return n;
}

// Takes over the reference it is given without adding one, and gives it up in the destructor. The
// pointer must not be null, since neither the destructor nor the methods check it; the creators
// below wrap a surface only after testing for that.
class SurfaceImpl final : public Surface {
public:
    explicit SurfaceImpl(IDirect3DSurface9* surface) : surface_(surface) {}
    ~SurfaceImpl() override { surface_->Release(); }

    HResult LockRect(LockedRect& locked) override {
        D3DLOCKED_RECT rect{};
        // A null rectangle and zero flags lock the whole surface for reading and writing. `locked`
        // is written only on success. The pitch is the distance in bytes between rows and can
        // exceed the width times the pixel size, so rows must be stepped by it. The bits may be
        // used only until UnlockRect.
        const HRESULT result = surface_->LockRect(&rect, nullptr, 0);
        if (SUCCEEDED(result)) {
            locked.pitch = rect.Pitch;
            locked.bits = rect.pBits;
        }
        return result;
    }

    HResult UnlockRect() override { return surface_->UnlockRect(); }
    // Both accessors lend the pointer without adding a reference, so it must not be released by
    // the borrower or kept beyond this wrapper unless the borrower adds its own.
    void* native() override { return surface_; }
    IDirect3DSurface9* get() const { return surface_; }

private:
    IDirect3DSurface9* surface_;
};

// The downcast is unchecked: it holds only while SurfaceImpl is the one implementation of Surface
// that reaches a device. Null stays null, which Direct3D reads as "no surface" where it allows
// that.
IDirect3DSurface9* nativeOf(Surface* surface) {
    return surface ? static_cast<SurfaceImpl*>(surface)->get() : nullptr;
}

// The result points into `storage`, so the caller must keep that alive through the native call. A
// null rectangle stays null, which means the whole surface to StretchRect.
const RECT* toNative(const Rect* rect, RECT& storage) {
    if (!rect) return nullptr;
    storage = RECT{rect->left, rect->top, rect->right, rect->bottom};
    return &storage;
}

// Wraps a device made either by Direct3DImpl::CreateDevice or by DeviceExImpl::QueryDevice; both
// hand over a reference of their own, which the destructor releases.
class DeviceImpl final : public Device {
public:
    explicit DeviceImpl(IDirect3DDevice9* device) : device_(device) {}
    ~DeviceImpl() override { device_->Release(); }

    // A lost device shows up as a failure code here, and the code itself tells whether the device
    // is still lost or ready to be reset, so callers need the value and not just success or
    // failure.
    HResult TestCooperativeLevel() override { return device_->TestCooperativeLevel(); }

    HResult SetRenderState(RenderState state, std::uint32_t value) override {
        return device_->SetRenderState(D3DRENDERSTATETYPE(std::uint32_t(state)), value);
    }

    HResult CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                               std::uint32_t multiSampleType, std::uint32_t multiSampleQuality, bool lockable,
                               std::unique_ptr<Surface>& surface) override {
        IDirect3DSurface9* created = nullptr;
        const HRESULT result =
            device_->CreateRenderTarget(width, height, toNative(format), D3DMULTISAMPLE_TYPE(multiSampleType),
                                        multiSampleQuality, lockable ? TRUE : FALSE, &created, nullptr);
        // The caller's pointer changes only on success. A surface it already held is released
        // after the new one exists, so both take up memory for a moment unless the caller resets
        // the pointer first. The other creation and query methods follow the same pattern.
        if (SUCCEEDED(result) && created) surface = std::make_unique<SurfaceImpl>(created);
        return result;
    }

    HResult SetRenderTarget(std::uint32_t index, Surface* surface) override {
        // A null surface switches off the target at that index. Direct3D refuses this for index 0,
        // which must have a target.
        return device_->SetRenderTarget(index, nativeOf(surface));
    }

    HResult GetRenderTarget(std::uint32_t index, std::unique_ptr<Surface>& surface) override {
        IDirect3DSurface9* target = nullptr;
        // Direct3D adds a reference to the surface it returns, and the new wrapper releases it.
        // Asking twice therefore gives two wrappers around one surface, each of which can be
        // destroyed on its own.
        const HRESULT result = device_->GetRenderTarget(index, &target);
        if (SUCCEEDED(result) && target) surface = std::make_unique<SurfaceImpl>(target);
        return result;
    }

    HResult CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, Format format, Pool pool,
                                        std::unique_ptr<Surface>& surface) override {
        IDirect3DSurface9* created = nullptr;
        const HRESULT result = device_->CreateOffscreenPlainSurface(width, height, toNative(format),
                                                                    D3DPOOL(std::uint32_t(pool)), &created, nullptr);
        if (SUCCEEDED(result) && created) surface = std::make_unique<SurfaceImpl>(created);
        return result;
    }

    HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                        TextureFilter filter) override {
        // Two separate buffers are needed because both converted rectangles must exist at once
        // during the call. They stay unset when the matching rectangle is null, and are then never
        // read.
        RECT from, to;
        return device_->StretchRect(nativeOf(source), toNative(sourceRect, from), nativeOf(destination),
                                    toNative(destinationRect, to), D3DTEXTUREFILTERTYPE(std::uint32_t(filter)));
    }

private:
    IDirect3DDevice9* device_;
};

class DeviceExImpl final : public DeviceEx {
public:
    explicit DeviceExImpl(IDirect3DDevice9Ex* device) : device_(device) {}
    ~DeviceExImpl() override { device_->Release(); }

    HResult CheckDeviceState(WindowHandle window) override {
        // Some answers, such as the one for an occluded window, are success codes other than zero.
        // Test the result for its exact value where that matters, not only for failure.
        return device_->CheckDeviceState(static_cast<HWND>(window));
    }

    HResult QueryDevice(std::unique_ptr<Device>& device) override {
        IDirect3DDevice9* queried = nullptr;
        // QueryInterface adds a reference to the same underlying device, so the Device and this
        // DeviceEx share its state and may be destroyed in either order. The device goes away only
        // when the last reference does.
        const HRESULT result = device_->QueryInterface(kIidDirect3DDevice9, reinterpret_cast<void**>(&queried));
        if (SUCCEEDED(result) && queried) device = std::make_unique<DeviceImpl>(queried);
        return result;
    }

private:
    IDirect3DDevice9Ex* device_;
};

class Direct3DImpl final : public Direct3D {
public:
    explicit Direct3DImpl(IDirect3D9* direct3d) : direct3d_(direct3d) {}
    ~Direct3DImpl() override { direct3d_->Release(); }

    std::uint32_t GetAdapterCount() override { return direct3d_->GetAdapterCount(); }
    MonitorHandle GetAdapterMonitor(std::uint32_t adapter) override { return direct3d_->GetAdapterMonitor(adapter); }

    HResult GetDeviceCaps(std::uint32_t adapter, DeviceType type, DeviceCaps& caps) override {
        D3DCAPS9 native{};
        const HRESULT result = direct3d_->GetDeviceCaps(adapter, toNative(type), &native);
        // Only DevCaps is carried over from the native structure; another capability needs a field
        // in DeviceCaps and a copy here. On failure `caps` keeps its old value.
        if (SUCCEEDED(result)) caps.devCaps = native.DevCaps;
        return result;
    }

    HResult CheckDeviceType(std::uint32_t adapter, DeviceType type, Format adapterFormat, Format backBufferFormat,
                            bool windowed) override {
        return direct3d_->CheckDeviceType(adapter, toNative(type), toNative(adapterFormat),
                                          toNative(backBufferFormat), windowed ? TRUE : FALSE);
    }

    HResult CheckDeviceFormat(std::uint32_t adapter, DeviceType type, Format adapterFormat, std::uint32_t usage,
                              ResourceType resourceType, Format checkFormat) override {
        return direct3d_->CheckDeviceFormat(adapter, toNative(type), toNative(adapterFormat), usage,
                                            D3DRESOURCETYPE(std::uint32_t(resourceType)), toNative(checkFormat));
    }

    HResult CheckDeviceMultiSampleType(std::uint32_t adapter, DeviceType type, Format surfaceFormat, bool windowed,
                                       std::uint32_t multiSampleType) override {
        // The last argument would receive the number of quality levels. Passing null leaves only
        // the yes or no of the result code.
        return direct3d_->CheckDeviceMultiSampleType(adapter, toNative(type), toNative(surfaceFormat),
                                                     windowed ? TRUE : FALSE, D3DMULTISAMPLE_TYPE(multiSampleType),
                                                     nullptr);
    }

    HResult CreateDevice(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                         std::uint32_t behaviorFlags, PresentParameters& parameters,
                         std::unique_ptr<Device>& device) override {
        D3DPRESENT_PARAMETERS native = toNative(parameters);
        IDirect3DDevice9* created = nullptr;
        const HRESULT result = direct3d_->CreateDevice(adapter, toNative(type), static_cast<HWND>(focusWindow),
                                                       behaviorFlags, &native, &created);
        if (SUCCEEDED(result) && created) device = std::make_unique<DeviceImpl>(created);
        return result;
    }

private:
    IDirect3D9* direct3d_;
};

class Direct3DExImpl final : public Direct3DEx {
public:
    explicit Direct3DExImpl(IDirect3D9Ex* direct3d) : direct3d_(direct3d) {}
    ~Direct3DExImpl() override { direct3d_->Release(); }

    HResult QueryDirect3D(std::unique_ptr<Direct3D>& direct3d) override {
        IDirect3D9* queried = nullptr;
        // The plain interface gets its own reference to the same object, so it stays usable after
        // this wrapper is destroyed.
        const HRESULT result = direct3d_->QueryInterface(kIidDirect3D9, reinterpret_cast<void**>(&queried));
        if (SUCCEEDED(result) && queried) direct3d = std::make_unique<Direct3DImpl>(queried);
        return result;
    }

    HResult CreateDeviceEx(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                           std::uint32_t behaviorFlags, PresentParameters& parameters,
                           std::unique_ptr<DeviceEx>& device) override {
        D3DPRESENT_PARAMETERS native = toNative(parameters);
        IDirect3DDevice9Ex* created = nullptr;
        // The null before the output pointer is the full-screen display mode, which Direct3D
        // requires to be null for a windowed device.
        const HRESULT result = direct3d_->CreateDeviceEx(adapter, toNative(type), static_cast<HWND>(focusWindow),
                                                         behaviorFlags, &native, nullptr, &created);
        if (SUCCEEDED(result) && created) device = std::make_unique<DeviceExImpl>(created);
        return result;
    }

private:
    IDirect3D9Ex* direct3d_;
};

using Create9 = IDirect3D9*(WINAPI*)(UINT);
using Create9Ex = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);

// Owns one load count on the module. Before a successful creation, destroying this object can
// unload the library; afterwards pin() keeps the code in place, so Direct3D objects may outlive
// it.
class LibraryImpl final : public Library {
public:
    explicit LibraryImpl(HMODULE module) : module_(module) {}
    ~LibraryImpl() override { FreeLibrary(module_); }

    // Looks the entry point up without calling it, since systems older than Windows Vista lack it.
    // A caller can choose the plain Direct3DCreate9 path on false.
    bool hasDirect3DCreate9Ex() override { return GetProcAddress(module_, "Direct3DCreate9Ex") != nullptr; }

    HResult Direct3DCreate9Ex(std::uint32_t sdkVersion, std::unique_ptr<Direct3DEx>& direct3d) override {
        auto create =
            reinterpret_cast<Create9Ex>(reinterpret_cast<void*>(GetProcAddress(module_, "Direct3DCreate9Ex")));
        // A missing entry point gives the same E_FAIL that a creation could return, so
        // hasDirect3DCreate9Ex is the way to tell the two apart.
        if (!create) return E_FAIL;
        IDirect3D9Ex* created = nullptr;
        const HRESULT result = create(sdkVersion, &created);
        if (SUCCEEDED(result) && created) {
            pin();
            direct3d = std::make_unique<Direct3DExImpl>(created);
        }
        return result;
    }

    std::unique_ptr<Direct3D> Direct3DCreate9(std::uint32_t sdkVersion) override {
        auto create = reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(module_, "Direct3DCreate9")));
        // Direct3DCreate9 returns a bare pointer and no error code, so a missing entry point and a
        // refused SDK version both end as null.
        IDirect3D9* created = create ? create(sdkVersion) : nullptr;
        if (!created) return nullptr;
        pin();
        return std::make_unique<Direct3DImpl>(created);
    }

private:
    // The objects' code lives in the library, so once one exists the library
    // stays loaded for the life of the process, whatever handle is freed.
    void pin() {
        HMODULE pinned = nullptr;
        // With the FROM_ADDRESS flag the name argument is read as an address inside the module,
        // hence the odd cast of a function to a string pointer. PIN makes later FreeLibrary calls,
        // the destructor's included, unable to unload it. Repeated pinning is harmless.
        GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(GetProcAddress(module_, "Direct3DCreate9"))), &pinned);
    }

    HMODULE module_;
};

// The window's flag travels in its creation parameters and lives in its user
// data; messages before WM_NCCREATE find none.
LRESULT CALLBACK hiddenWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The pointer is stored without ownership, so the flag must outlive the window.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_DISPLAYCHANGE) {
        // The flag is only ever raised here; whoever reads it must clear it. Several display
        // changes between two reads count as one.
        if (auto* flag = reinterpret_cast<std::atomic<bool>*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            flag->store(true);
    }
    // WM_NCCREATE has to reach the default procedure too: its nonzero answer is what lets window
    // creation go on.
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<Library> Library::load() {
    HMODULE module = LoadLibraryW(L"d3d9.dll");
    if (!module) return nullptr;
    return std::make_unique<LibraryImpl>(module);
}

bool monitorRect(MonitorHandle monitor, Rect& rect) {
    if (!monitor) return false;
    MONITORINFO info{};
    // The size must be set before the call, which fails without it.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info)) return false;
    // These are virtual-screen coordinates with right and bottom exclusive. A 1920 by 1080 monitor
    // directly left of the primary one gives left -1920, top 0, right 0, bottom 1080, so negative
    // values are normal.
    rect = Rect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    return true;
}

WindowHandle createHiddenWindow(const wchar_t* className, std::atomic<bool>& displayChanged) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = hiddenWindowProcedure;
    windowClass.lpszClassName = className;
    // Registration fails while the class name is already registered in the process, so a second
    // window under the same name gets null until destroyHiddenWindow has run.
    if (!RegisterClassW(&windowClass)) return nullptr;
    // The window has no parent and is not message-only, because WM_DISPLAYCHANGE is broadcast to
    // top-level windows. Without WS_VISIBLE it never appears. Its messages run on the creating
    // thread, which has to pump them for the flag to be set.
    HWND window = CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                  &displayChanged);
    if (!window) UnregisterClassW(className, nullptr);
    return window;
}

void destroyHiddenWindow(WindowHandle window, const wchar_t* className) {
    // The window goes first, since a class cannot be unregistered while one of its windows exists.
    // Windows lets only the creating thread destroy a window, so this must run there.
    if (window) DestroyWindow(static_cast<HWND>(window));
    UnregisterClassW(className, nullptr);
}

}  // namespace lumox::platform::d3d9
