#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Direct3D 9 / 9Ex as the preview renderer uses it: just the calls it makes,
// with Direct3D's own names, result codes and constants. On Windows each call
// is the real one through "d3d9.dll"; on Linux a small software implementation
// stands in. An object owned through a std::unique_ptr is one reference; its
// destruction is Release.
namespace lumox::platform::d3d9 {

using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFail = HResult(0x80004005u);            // E_FAIL
inline constexpr HResult kPointer = HResult(0x80004003u);         // E_POINTER
inline constexpr HResult kOutOfMemory = HResult(0x8007000Eu);     // E_OUTOFMEMORY
inline constexpr HResult kDeviceLost = HResult(0x88760868u);      // D3DERR_DEVICELOST
inline constexpr HResult kNotAvailable = HResult(0x8876086Au);    // D3DERR_NOTAVAILABLE
inline constexpr HResult kInvalidCall = HResult(0x8876086Cu);     // D3DERR_INVALIDCALL
inline constexpr HResult kDeviceRemoved = HResult(0x88760870u);   // D3DERR_DEVICEREMOVED
inline constexpr HResult kPresentOccluded = HResult(0x08760868);  // S_PRESENT_OCCLUDED (a success)
inline constexpr bool failed(HResult result) { return result < 0; }

inline constexpr std::uint32_t kSdkVersion = 32;

enum class Format : std::uint32_t { kUnknown = 0, kA8R8G8B8 = 21, kX8R8G8B8 = 22 };
enum class DeviceType : std::uint32_t { kHal = 1 };
enum class ResourceType : std::uint32_t { kSurface = 1 };
enum class Pool : std::uint32_t { kDefault = 0 };
enum class SwapEffect : std::uint32_t { kDiscard = 1 };
enum class TextureFilter : std::uint32_t { kNone = 0 };
enum class RenderState : std::uint32_t { kCullMode = 22, kLighting = 137 };
inline constexpr std::uint32_t kCullNone = 1;

inline constexpr std::uint32_t kUsageRenderTarget = 0x00000001;  // D3DUSAGE_RENDERTARGET
inline constexpr std::uint32_t kUsageDynamic = 0x00000200;       // D3DUSAGE_DYNAMIC

inline constexpr std::uint32_t kCreateFpuPreserve = 0x00000002;
inline constexpr std::uint32_t kCreateMultithreaded = 0x00000004;
inline constexpr std::uint32_t kCreateSoftwareVertexProcessing = 0x00000020;
inline constexpr std::uint32_t kCreateHardwareVertexProcessing = 0x00000040;

inline constexpr std::uint32_t kDevCapsHwTransformAndLight = 0x00010000;

using WindowHandle = void*;   // HWND
using MonitorHandle = void*;  // HMONITOR

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct DeviceCaps {
    std::uint32_t devCaps = 0;
};

struct PresentParameters {
    std::uint32_t backBufferWidth = 0;
    std::uint32_t backBufferHeight = 0;
    Format backBufferFormat = Format::kUnknown;
    std::uint32_t backBufferCount = 0;
    std::uint32_t multiSampleType = 0;
    std::uint32_t multiSampleQuality = 0;
    SwapEffect swapEffect = SwapEffect::kDiscard;
    WindowHandle deviceWindow = nullptr;
    bool windowed = false;
    bool enableAutoDepthStencil = false;
    std::uint32_t autoDepthStencilFormat = 0;
    std::uint32_t flags = 0;
    std::uint32_t fullScreenRefreshRate = 0;
    std::uint32_t presentationInterval = 0;
};

struct LockedRect {
    std::int32_t pitch = 0;
    void* bits = nullptr;
};

// IDirect3DSurface9.
class Surface {
public:
    virtual ~Surface() = default;
    // The whole surface, no flags.
    virtual HResult LockRect(LockedRect& locked) = 0;
    virtual HResult UnlockRect() = 0;
    // The IDirect3DSurface9 pointer as the host receives it (no reference added).
    virtual void* native() = 0;
};

// IDirect3DDevice9.
class Device {
public:
    virtual ~Device() = default;
    virtual HResult TestCooperativeLevel() = 0;
    virtual HResult SetRenderState(RenderState state, std::uint32_t value) = 0;
    virtual HResult CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                                       std::uint32_t multiSampleType, std::uint32_t multiSampleQuality,
                                       bool lockable, std::unique_ptr<Surface>& surface) = 0;
    virtual HResult SetRenderTarget(std::uint32_t index, Surface* surface) = 0;
    virtual HResult GetRenderTarget(std::uint32_t index, std::unique_ptr<Surface>& surface) = 0;
    virtual HResult CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, Format format, Pool pool,
                                                std::unique_ptr<Surface>& surface) = 0;
    // Null rectangles stand for the whole surface.
    virtual HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* destination,
                                const Rect* destinationRect, TextureFilter filter) = 0;
};

// IDirect3DDevice9Ex: the one extra call, and the query for its IDirect3DDevice9.
class DeviceEx {
public:
    virtual ~DeviceEx() = default;
    virtual HResult CheckDeviceState(WindowHandle destinationWindow) = 0;
    virtual HResult QueryDevice(std::unique_ptr<Device>& device) = 0;
};

// IDirect3D9.
class Direct3D {
public:
    virtual ~Direct3D() = default;
    virtual std::uint32_t GetAdapterCount() = 0;
    virtual MonitorHandle GetAdapterMonitor(std::uint32_t adapter) = 0;
    virtual HResult GetDeviceCaps(std::uint32_t adapter, DeviceType type, DeviceCaps& caps) = 0;
    virtual HResult CheckDeviceType(std::uint32_t adapter, DeviceType type, Format adapterFormat,
                                    Format backBufferFormat, bool windowed) = 0;
    virtual HResult CheckDeviceFormat(std::uint32_t adapter, DeviceType type, Format adapterFormat,
                                      std::uint32_t usage, ResourceType resourceType, Format checkFormat) = 0;
    virtual HResult CheckDeviceMultiSampleType(std::uint32_t adapter, DeviceType type, Format surfaceFormat,
                                               bool windowed, std::uint32_t multiSampleType) = 0;
    virtual HResult CreateDevice(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                                 std::uint32_t behaviorFlags, PresentParameters& parameters,
                                 std::unique_ptr<Device>& device) = 0;
};

// IDirect3D9Ex: device creation with 9Ex (windowed, no full-screen mode), and
// the query for its IDirect3D9.
class Direct3DEx {
public:
    virtual ~Direct3DEx() = default;
    virtual HResult QueryDirect3D(std::unique_ptr<Direct3D>& direct3d) = 0;
    virtual HResult CreateDeviceEx(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                                   std::uint32_t behaviorFlags, PresentParameters& parameters,
                                   std::unique_ptr<DeviceEx>& device) = 0;
};

// "d3d9.dll", loaded with LoadLibraryW; destruction frees the handle. Objects
// created through it stay usable after that.
class Library {
public:
    // Null when the library cannot be loaded.
    static std::unique_ptr<Library> load();

    virtual ~Library() = default;
    // Whether GetProcAddress finds "Direct3DCreate9Ex".
    virtual bool hasDirect3DCreate9Ex() = 0;
    virtual HResult Direct3DCreate9Ex(std::uint32_t sdkVersion, std::unique_ptr<Direct3DEx>& direct3d) = 0;
    // Null on failure.
    virtual std::unique_ptr<Direct3D> Direct3DCreate9(std::uint32_t sdkVersion) = 0;
};

// The rectangle of a monitor in screen coordinates; false for an unknown monitor.
bool monitorRect(MonitorHandle monitor, Rect& rect);

// The hidden top-level window that hears display changes (WM_DISPLAYCHANGE):
// registers a window class of this name (horizontal and vertical redraw, no
// instance, icon, cursor or brush) and creates a window of it (no title,
// WS_OVERLAPPEDWINDOW, position and size 0). Every display change sets
// `displayChanged`, which the caller owns and keeps until the window is
// destroyed. Null if the class or the window cannot be created.
WindowHandle createHiddenWindow(const wchar_t* className, std::atomic<bool>& displayChanged);
// Destroys the window and unregisters its class.
void destroyHiddenWindow(WindowHandle window, const wchar_t* className);

}  // namespace lumox::platform::d3d9
