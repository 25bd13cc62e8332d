// A software Direct3D 9 / 9Ex: adapters with monitor rectangles, devices with
// one render-target slot, surfaces kept in memory (B, G, R, A per pixel, rows
// padded so that the pitch is never width * 4), lock/unlock and a point-sampled
// StretchRect. Its state (platform/posix/software_d3d9.h) is shaped and
// disturbed by the tests' support library.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/d3d9.h"
#include "platform/posix/software_d3d9.h"

namespace lumox::platform::d3d9 {

namespace software {

// A single monitor at the origin; right and bottom are exclusive.
std::vector<Rect> defaultMonitors() {
    std::vector<Rect> monitors(1);
    monitors[0] = Rect{0, 0, 1920, 1080};
    return monitors;
}

// The shared state behind every object here. It is never deleted, so surfaces and devices released
// during process exit can still remove themselves from its sets. Apart from fetching the
// reference, callers hold its mutex while they use it.
System& system() {
    static System* instance = new System;
    return *instance;
}

// Registers the surface and stamps it with the current generation. It takes no lock itself:
// whoever creates or releases the last reference to a surface must hold the system mutex, as the
// set is changed here and in the destructor.
SoftSurface::SoftSurface() {
    System& s = system();
    generation = s.generation;
    s.surfaces.insert(this);
}

SoftSurface::~SoftSurface() { system().surfaces.erase(this); }

// Follows the same rule as SoftSurface: the system mutex is held by the caller, both here and when
// the last reference goes.
SoftDevice::SoftDevice() {
    System& s = system();
    generation = s.generation;
    s.devices.insert(this);
    ++s.counters.devicesCreated;
}

SoftDevice::~SoftDevice() { system().devices.erase(this); }

}  // namespace software

namespace {

using namespace software;

// Allocates a zeroed surface that belongs to the device; the caller holds the mutex and sets
// lockable and renderTarget as needed. The device's adapter and isEx are copied, so they must be
// set beforehand.
std::shared_ptr<SoftSurface> makeSurface(const SoftDevice& device, std::int32_t width, std::int32_t height,
                                         Format format) {
    auto surface = std::make_shared<SoftSurface>();
    surface->adapter = device.adapter;
    // A plain pointer, compared to tell whose surface this is. It does not keep the device alive.
    surface->device = &device;
    surface->deviceIsEx = device.isEx;
    surface->width = width;
    surface->height = height;
    surface->format = format;
    // Rounds the row up to 64 bytes and adds another 64, so code that takes the pitch for width *
    // 4 fails visibly: a width of 100 gives 448 + 64 = 512 instead of 400, and a width of 16 gives
    // 128 instead of 64.
    surface->pitch = ((width * 4 + 63) / 64) * 64 + 64;
    surface->bits.assign(std::size_t(surface->pitch) * std::size_t(height), 0);
    return surface;
}

// A caller's handle to a surface. Several handles may share one SoftSurface, for example one from
// CreateRenderTarget and one from GetRenderTarget, and the lock flag is then common to them.
class SurfaceRef final : public Surface {
public:
    explicit SurfaceRef(std::shared_ptr<SoftSurface> surface) : surface_(std::move(surface)) {}
    ~SurfaceRef() override {
        Lock lock(system().mutex);
        // Drops the reference while the lock is held. Left to the member's own destruction, it
        // would go after the lock was released, and the surface would leave the system's set
        // unguarded.
        surface_.reset();
    }

    // Locks the whole surface, one lock at a time; a second one fails until UnlockRect. On failure
    // the caller's structure is left untouched. Rows must be stepped by the returned pitch.
    HResult LockRect(LockedRect& locked) override {
        Lock lock(system().mutex);
        if (!surface_->lockable || surface_->locked) return kInvalidCall;
        surface_->locked = true;
        ++system().counters.locks;
        locked.pitch = surface_->pitch;
        locked.bits = surface_->bits.data();
        return kOk;
    }

    HResult UnlockRect() override {
        Lock lock(system().mutex);
        if (!surface_->locked) return kInvalidCall;
        surface_->locked = false;
        return kOk;
    }

    // The address of the shared surface, so two handles to the same surface return the same value.
    void* native() override { return surface_.get(); }

    const std::shared_ptr<SoftSurface>& soft() const { return surface_; }

private:
    std::shared_ptr<SoftSurface> surface_;
};

// A caller's handle to a device, plain or obtained through DeviceExRef::QueryDevice. Handles to
// the same SoftDevice share its render target, render states and lost flag.
class DeviceRef final : public Device {
public:
    explicit DeviceRef(std::shared_ptr<SoftDevice> device) : device_(std::move(device)) {}
    ~DeviceRef() override {
        Lock lock(system().mutex);
        // Released under the lock for the same reason as in SurfaceRef; the device's render target
        // may go with it.
        device_.reset();
    }

    HResult TestCooperativeLevel() override {
        Lock lock(system().mutex);
        return device_->lost ? kDeviceLost : kOk;
    }

    // The two states are merely recorded; StretchRect does not consult them. Any other state is
    // refused.
    HResult SetRenderState(RenderState state, std::uint32_t value) override {
        Lock lock(system().mutex);
        if (state == RenderState::kCullMode)
            device_->cullMode = value;
        else if (state == RenderState::kLighting)
            device_->lighting = std::int32_t(value);
        else
            return kInvalidCall;
        return kOk;
    }

    HResult CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format,
                               std::uint32_t multiSampleType, std::uint32_t multiSampleQuality, bool lockable,
                               std::unique_ptr<Surface>& surface) override {
        Lock lock(system().mutex);
        System& s = system();
        // A lost device is reported first, then a configured failure, and only then are the
        // arguments judged. CreateOffscreenPlainSurface keeps the same order.
        if (device_->lost) return kDeviceLost;
        if (failed(s.config.renderTargetCreationResult)) return s.config.renderTargetCreationResult;
        if (!validSize(width, height) || !validFormat(format) || multiSampleQuality != 0) return kInvalidCall;
        // With maxMultiSamples at 4, type 0 is accepted lockable or not, types 2 to 4 only when
        // not lockable, and 1 or anything above 4 is refused.
        if (multiSampleType == 1 || multiSampleType > 16) return kInvalidCall;
        if (multiSampleType > 1 && (lockable || multiSampleType > s.config.maxMultiSamples)) return kInvalidCall;
        auto soft = makeSurface(*device_, std::int32_t(width), std::int32_t(height), format);
        // The type is only recorded: the surface stores one value per pixel whatever it says.
        soft->multiSampleType = multiSampleType;
        soft->lockable = lockable;
        soft->renderTarget = true;
        ++s.counters.renderTargetsCreated;
        surface = std::make_unique<SurfaceRef>(std::move(soft));
        return kOk;
    }

    HResult SetRenderTarget(std::uint32_t index, Surface* surface) override {
        Lock lock(system().mutex);
        auto* ref = dynamic_cast<SurfaceRef*>(surface);
        // A null surface fails the cast and is refused like a foreign one. Only a render target
        // made by this same device can be set.
        if (index != 0 || !ref || !ref->soft()->renderTarget || ref->soft()->device != device_.get())
            return kInvalidCall;
        // The device shares ownership, so the target survives the caller's handle. The previous
        // target may be destroyed here, which is why the lock must be held.
        device_->renderTarget0 = ref->soft();
        return kOk;
    }

    HResult GetRenderTarget(std::uint32_t index, std::unique_ptr<Surface>& surface) override {
        Lock lock(system().mutex);
        if (index != 0 || !device_->renderTarget0) return kNotAvailable;
        // Makes a new handle to the surface already set, not a copy of its pixels.
        surface = std::make_unique<SurfaceRef>(device_->renderTarget0);
        return kOk;
    }

    HResult CreateOffscreenPlainSurface(std::uint32_t width, std::uint32_t height, Format format, Pool pool,
                                        std::unique_ptr<Surface>& surface) override {
        Lock lock(system().mutex);
        System& s = system();
        if (device_->lost) return kDeviceLost;
        if (failed(s.config.offscreenCreationResult)) return s.config.offscreenCreationResult;
        if (!validSize(width, height) || !validFormat(format) || pool != Pool::kDefault) return kInvalidCall;
        auto soft = makeSurface(*device_, std::int32_t(width), std::int32_t(height), format);
        // Offscreen surfaces can be locked but are not marked as render targets, which
        // SetRenderTarget and the destination of StretchRect demand.
        soft->lockable = true;
        ++s.counters.offscreenSurfacesCreated;
        surface = std::make_unique<SurfaceRef>(std::move(soft));
        return kOk;
    }

    // Copies a rectangle, scaling by repeating or skipping pixels. Both surfaces must belong to
    // this device, be unlocked and differ from each other, and the destination must be a render
    // target. A null rectangle means the whole surface.
    HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                        TextureFilter filter) override {
        Lock lock(system().mutex);
        System& s = system();
        auto* from = dynamic_cast<SurfaceRef*>(source);
        auto* to = dynamic_cast<SurfaceRef*>(destination);
        if (!from || !to || filter != TextureFilter::kNone) return kInvalidCall;
        SoftSurface& src = *from->soft();
        SoftSurface& dst = *to->soft();
        if (src.device != device_.get() || dst.device != device_.get() || !dst.renderTarget || src.locked ||
            dst.locked || &src == &dst)
            return kInvalidCall;
        if (device_->lost) return kDeviceLost;
        if (failed(s.config.stretchRectResult)) return s.config.stretchRectResult;
        const Rect whole{0, 0, src.width, src.height};
        const Rect wholeDst{0, 0, dst.width, dst.height};
        const Rect a = sourceRect ? *sourceRect : whole;
        const Rect b = destinationRect ? *destinationRect : wholeDst;
        // Empty or reversed rectangles are refused here too, so the divisions by bh and bw below
        // never meet zero.
        if (!inside(a, src) || !inside(b, dst)) return kInvalidCall;
        const std::int64_t aw = a.right - a.left, ah = a.bottom - a.top;
        const std::int64_t bw = b.right - b.left, bh = b.bottom - b.top;
        const bool opaqueSource = src.format == Format::kX8R8G8B8;
        for (std::int64_t y = 0; y < bh; ++y) {
            // Maps each target row to a source row, rounding down: 4 rows into 2 take rows 0 and
            // 2, and 2 rows into 4 take 0, 0, 1, 1. As y stays below bh, the result stays inside
            // the source rectangle. Columns work the same way.
            const std::int64_t sy = a.top + (y * ah) / bh;
            std::uint8_t* out =
                dst.bits.data() + std::size_t(b.top + y) * std::size_t(dst.pitch) + std::size_t(b.left) * 4;
            const std::uint8_t* row = src.bits.data() + std::size_t(sy) * std::size_t(src.pitch);
            for (std::int64_t x = 0; x < bw; ++x) {
                const std::int64_t sx = a.left + (x * aw) / bw;
                std::memcpy(out + x * 4, row + sx * 4, 4);
                // The fourth byte of an X8R8G8B8 source carries no alpha, so the copy is made
                // opaque.
                if (opaqueSource) out[x * 4 + 3] = 0xFF;
            }
        }
        ++s.counters.stretchRects;
        // Records the size of the source rectangle, not of the destination, and only for a copy
        // that succeeded.
        s.counters.lastStretchWidth = std::int32_t(aw);
        s.counters.lastStretchHeight = std::int32_t(ah);
        return kOk;
    }

private:
    // The upper limit also keeps the sums in makeSurface within 32 bits: 16384 pixels give a pitch
    // of 65600.
    static bool validSize(std::uint32_t width, std::uint32_t height) {
        return width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
    }
    static bool validFormat(Format format) { return format == Format::kA8R8G8B8 || format == Format::kX8R8G8B8; }
    static bool inside(const Rect& r, const SoftSurface& surface) {
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= surface.width &&
               r.bottom <= surface.height;
    }

    std::shared_ptr<SoftDevice> device_;
};

// The extended view of a device. It shares the SoftDevice with every handle that QueryDevice gives
// out, so the device lives until the last of them is gone.
class DeviceExRef final : public DeviceEx {
public:
    explicit DeviceExRef(std::shared_ptr<SoftDevice> device) : device_(std::move(device)) {}
    ~DeviceExRef() override {
        Lock lock(system().mutex);
        device_.reset();
    }

    HResult CheckDeviceState(WindowHandle) override {
        Lock lock(system().mutex);
        // Loss takes precedence over occlusion, and is reported as kDeviceRemoved where
        // TestCooperativeLevel says kDeviceLost for the same flag.
        if (device_->lost) return kDeviceRemoved;
        return device_->occluded ? kPresentOccluded : kOk;
    }

    HResult QueryDevice(std::unique_ptr<Device>& device) override {
        // Needs no lock: it only copies this handle's own reference and reads nothing from the
        // system state.
        device = std::make_unique<DeviceRef>(device_);
        return kOk;
    }

private:
    std::shared_ptr<SoftDevice> device_;
};

// Reads the configuration without locking, so callers hold the mutex. The count follows the
// monitor list and may change between calls.
std::uint32_t adapterCount() { return std::uint32_t(system().config.monitors.size()); }

// Monitors are named by 1 + adapter index.
MonitorHandle monitorOf(std::uint32_t adapter) {
    // The added 1 keeps adapter 0 apart from the null handle that stands for no monitor;
    // monitorRect subtracts it again.
    return adapter < adapterCount() ? reinterpret_cast<MonitorHandle>(std::uintptr_t(adapter) + 1) : nullptr;
}

// Adapter queries and device creation, answered from the current configuration on each call. isEx_
// tells whether the object came from the extended interface, and matters only in create.
class Direct3DImpl final : public Direct3D {
public:
    explicit Direct3DImpl(bool isEx) : isEx_(isEx) {}

    std::uint32_t GetAdapterCount() override {
        Lock lock(system().mutex);
        return adapterCount();
    }

    MonitorHandle GetAdapterMonitor(std::uint32_t adapter) override {
        Lock lock(system().mutex);
        return monitorOf(adapter);
    }

    HResult GetDeviceCaps(std::uint32_t adapter, DeviceType type, DeviceCaps& caps) override {
        Lock lock(system().mutex);
        if (adapter >= adapterCount() || type != DeviceType::kHal) return kInvalidCall;
        // create refuses hardware vertex processing under the same setting, so a caller that
        // follows these caps gets a device.
        caps.devCaps = system().config.hardwareTransformAndLight ? kDevCapsHwTransformAndLight : 0;
        return kOk;
    }

    HResult CheckDeviceType(std::uint32_t adapter, DeviceType type, Format adapterFormat, Format backBufferFormat,
                            bool) override {
        Lock lock(system().mutex);
        if (adapter >= adapterCount() || type != DeviceType::kHal) return kInvalidCall;
        // Only X8R8G8B8 is accepted as the adapter format; one back buffer format can be
        // configured to fail. CheckDeviceFormat works likewise with a setting of its own.
        if (adapterFormat != Format::kX8R8G8B8 || backBufferFormat == system().config.typeCheckFails)
            return kNotAvailable;
        return kOk;
    }

    HResult CheckDeviceFormat(std::uint32_t adapter, DeviceType type, Format adapterFormat, std::uint32_t,
                              ResourceType resourceType, Format checkFormat) override {
        Lock lock(system().mutex);
        if (adapter >= adapterCount() || type != DeviceType::kHal || resourceType != ResourceType::kSurface)
            return kInvalidCall;
        if (adapterFormat != Format::kX8R8G8B8 || checkFormat == system().config.formatCheckFails)
            return kNotAvailable;
        return kOk;
    }

    HResult CheckDeviceMultiSampleType(std::uint32_t adapter, DeviceType type, Format, bool,
                                       std::uint32_t multiSampleType) override {
        Lock lock(system().mutex);
        if (adapter >= adapterCount() || type != DeviceType::kHal) return kInvalidCall;
        if (multiSampleType > 16) return kInvalidCall;
        // With a maximum of 4, types 2 to 4 give kOk, 0, 1 and 5 to 16 give kNotAvailable, and 17
        // was already refused as invalid.
        return multiSampleType >= 2 && multiSampleType <= system().config.maxMultiSamples ? kOk : kNotAvailable;
    }

    HResult CreateDevice(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                         std::uint32_t behaviorFlags, PresentParameters& parameters,
                         std::unique_ptr<Device>& device) override {
        Lock lock(system().mutex);
        std::shared_ptr<SoftDevice> soft;
        const HResult result = create(adapter, type, focusWindow, behaviorFlags, parameters, false, soft);
        if (!failed(result)) device = std::make_unique<DeviceRef>(std::move(soft));
        return result;
    }

    // Shared by CreateDevice and CreateDeviceEx.
    HResult create(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow, std::uint32_t behaviorFlags,
                   const PresentParameters& parameters, bool ex, std::shared_ptr<SoftDevice>& out) {
        System& s = system();
        if (adapter >= adapterCount() || type != DeviceType::kHal) return kInvalidCall;
        if (failed(s.config.deviceCreationResult)) return s.config.deviceCreationResult;
        const std::uint32_t processing =
            behaviorFlags & (kCreateHardwareVertexProcessing | kCreateSoftwareVertexProcessing);
        // Exactly one of the two processing flags must be given: neither or both fails. Other
        // flags are stored without being checked.
        if (processing != kCreateHardwareVertexProcessing && processing != kCreateSoftwareVertexProcessing)
            return kInvalidCall;
        if (processing == kCreateHardwareVertexProcessing && !s.config.hardwareTransformAndLight)
            return kInvalidCall;
        // Only windowed devices are made, and at least one of the focus window and the device
        // window must be given.
        if (!parameters.windowed || (!focusWindow && !parameters.deviceWindow)) return kInvalidCall;
        if (ex && !isEx_) return kInvalidCall;
        auto soft = std::make_shared<SoftDevice>();
        // The adapter and isEx must be set before makeSurface below, which copies them into the
        // back buffer.
        soft->adapter = adapter;
        soft->isEx = ex;
        soft->behaviorFlags = behaviorFlags;
        soft->focusWindow = focusWindow;
        soft->parameters = parameters;
        // The implicit back buffer is render target 0 until another is set.
        auto backBuffer =
            makeSurface(*soft, std::int32_t(std::max<std::uint32_t>(parameters.backBufferWidth, 1)),
                        std::int32_t(std::max<std::uint32_t>(parameters.backBufferHeight, 1)), Format::kX8R8G8B8);
        backBuffer->renderTarget = true;
        soft->renderTarget0 = std::move(backBuffer);
        out = std::move(soft);
        return kOk;
    }

private:
    bool isEx_;
};

class Direct3DExImpl final : public Direct3DEx {
public:
    HResult QueryDirect3D(std::unique_ptr<Direct3D>& direct3d) override {
        // The object given out is marked as extended, but CreateDevice on it still makes a plain
        // device, because it passes false for ex.
        direct3d = std::make_unique<Direct3DImpl>(true);
        return kOk;
    }

    HResult CreateDeviceEx(std::uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                           std::uint32_t behaviorFlags, PresentParameters& parameters,
                           std::unique_ptr<DeviceEx>& device) override {
        Lock lock(system().mutex);
        // A temporary extended object serves only to reach the shared create; the device does not
        // refer back to it.
        Direct3DImpl base(true);
        std::shared_ptr<SoftDevice> soft;
        const HResult result = base.create(adapter, type, focusWindow, behaviorFlags, parameters, true, soft);
        if (!failed(result)) device = std::make_unique<DeviceExRef>(std::move(soft));
        return result;
    }
};

// The entry points of the library. The configuration is read on each call, so a change takes
// effect on a library that is already loaded.
class LibraryImpl final : public Library {
public:
    bool hasDirect3DCreate9Ex() override {
        Lock lock(system().mutex);
        return system().config.has9Ex;
    }

    HResult Direct3DCreate9Ex(std::uint32_t sdkVersion, std::unique_ptr<Direct3DEx>& direct3d) override {
        Lock lock(system().mutex);
        // A missing entry point is reported before the version and the configured result are
        // looked at; hasDirect3DCreate9Ex lets a caller ask beforehand.
        if (!system().config.has9Ex) return kFail;
        if (sdkVersion != kSdkVersion) return kNotAvailable;
        if (failed(system().config.create9ExResult)) return system().config.create9ExResult;
        direct3d = std::make_unique<Direct3DExImpl>();
        return kOk;
    }

    std::unique_ptr<Direct3D> Direct3DCreate9(std::uint32_t sdkVersion) override {
        Lock lock(system().mutex);
        if (sdkVersion != kSdkVersion || system().config.create9ReturnsNull) return nullptr;
        return std::make_unique<Direct3DImpl>(false);
    }
};

}  // namespace

std::unique_ptr<Library> Library::load() {
    Lock lock(system().mutex);
    if (!system().config.libraryAvailable) return nullptr;
    return std::make_unique<LibraryImpl>();
}

bool monitorRect(MonitorHandle monitor, Rect& rect) {
    Lock lock(system().mutex);
    const auto index = reinterpret_cast<std::uintptr_t>(monitor);
    // Refuses the null handle and one whose adapter is no longer in the list: with two monitors,
    // handles 1 and 2 are valid and 3 is not.
    if (index == 0 || index > adapterCount()) return false;
    rect = system().config.monitors[index - 1];
    return true;
}

// Allows one hidden window at a time; a second request returns null until the first is destroyed.
// The system keeps a pointer to displayChanged, so the flag must outlive the window.
WindowHandle createHiddenWindow(const wchar_t* className, std::atomic<bool>& displayChanged) {
    Lock lock(system().mutex);
    System& s = system();
    if (s.config.hiddenWindowFails || !className || !*className || s.windowExists) return nullptr;
    s.windowExists = true;
    s.displayChanged = &displayChanged;
    // The address of the flag serves as the handle: it is never null and stays the same, as the
    // system state is never freed.
    return &s.windowExists;
}

void destroyHiddenWindow(WindowHandle window, const wchar_t*) {
    Lock lock(system().mutex);
    System& s = system();
    // Null or a foreign handle is ignored. Clearing the pointer below ends the use of the caller's
    // flag, which may be destroyed afterwards.
    if (window != &s.windowExists) return;
    s.windowExists = false;
    s.displayChanged = nullptr;
}

}  // namespace lumox::platform::d3d9
