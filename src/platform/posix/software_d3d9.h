#pragma once

// The state of the software Direct3D 9 / 9Ex of the Linux build
// (posix/d3d9.cpp): the shape of the simulated system (adapters, 9Ex,
// formats, forced failures), what it counts, and its live devices and
// surfaces. The product leaves the shape at its default, one working
// adapter; the tests' support library shapes and reads it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/d3d9.h"

namespace lumox::platform::d3d9::software {

// One 1920 x 1080 monitor at the origin.
std::vector<Rect> defaultMonitors();

struct Config {
    bool libraryAvailable = true;     // "d3d9.dll" loads
    bool has9Ex = true;               // GetProcAddress finds Direct3DCreate9Ex
    HResult create9ExResult = kOk;    // result of Direct3DCreate9Ex
    bool create9ReturnsNull = false;  // Direct3DCreate9 gives null
    bool hardwareTransformAndLight = true;
    bool hiddenWindowFails = false;                  // the window class cannot be registered
    std::vector<Rect> monitors = defaultMonitors();  // one adapter each
    Format typeCheckFails = Format::kUnknown;        // CheckDeviceType fails for this format
    Format formatCheckFails = Format::kUnknown;      // CheckDeviceFormat fails for this format
    std::uint32_t maxMultiSamples = 8;               // CheckDeviceMultiSampleType accepts 2..this
    HResult deviceCreationResult = kOk;              // forced result of CreateDevice/CreateDeviceEx
    HResult renderTargetCreationResult = kOk;        // forced result of CreateRenderTarget
    HResult offscreenCreationResult = kOk;           // forced result of CreateOffscreenPlainSurface
    HResult stretchRectResult = kOk;                 // forced result of StretchRect
};

struct Counters {
    int devicesCreated = 0;
    int devicesAlive = 0;
    int surfacesAlive = 0;  // every surface, implicit back buffers included
    int renderTargetsCreated = 0;
    int offscreenSurfacesCreated = 0;
    int stretchRects = 0;               // successful ones
    std::int32_t lastStretchWidth = 0;  // source size of the last successful StretchRect
    std::int32_t lastStretchHeight = 0;
    int locks = 0;
};

struct SoftDevice;

// What a surface is, as a test sees it.
struct SurfaceInfo {
    std::uint32_t adapter = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Format format = Format::kUnknown;
    std::uint32_t multiSampleType = 0;
    bool lockable = false;
    bool renderTarget = false;
    bool deviceIsEx = false;
};

struct SoftSurface : SurfaceInfo {
    const SoftDevice* device = nullptr;
    bool locked = false;
    std::int32_t pitch = 0;
    std::vector<std::uint8_t> bits;
    std::uint64_t generation = 0;

    SoftSurface();
    ~SoftSurface();
};

// What a device is, as a test sees it.
struct DeviceInfo {
    std::uint32_t adapter = 0;
    bool isEx = false;
    std::uint32_t behaviorFlags = 0;
    WindowHandle focusWindow = nullptr;
    PresentParameters parameters;
    std::uint32_t cullMode = 0;  // last D3DRS_CULLMODE set, 0 if never
    std::int32_t lighting = -1;  // last D3DRS_LIGHTING set, -1 if never
};

struct SoftDevice : DeviceInfo {
    bool lost = false;
    bool occluded = false;
    std::shared_ptr<SoftSurface> renderTarget0;
    std::uint64_t generation = 0;

    SoftDevice();
    ~SoftDevice();
};

// The simulated system. Every call of the layer takes this lock.
struct System {
    std::recursive_mutex mutex;
    Config config;
    Counters counters;
    std::uint64_t generation = 1;  // objects of an earlier reset no longer count
    std::set<SoftSurface*> surfaces;
    std::set<SoftDevice*> devices;
    bool windowExists = false;
    std::atomic<bool>* displayChanged = nullptr;  // the hidden window's owner's
};

// The one simulated system of the process. It stands for what is
// process-wide on Windows (the graphics driver, the monitors, the one window
// class of a name), so it stays process-wide: the tests shape it before any
// preview exists and disturb it from outside the preview. Never destroyed, so
// that objects the host releases at process exit still find it.
System& system();

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace lumox::platform::d3d9::software
