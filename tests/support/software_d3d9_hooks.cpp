/*
 * Lets a test steer and inspect the simulated Direct3D system, whose state these functions reach
 * through system() while holding its mutex. A generation number separates the objects of one reset
 * from those of the next: counters() and liveDevices() pass over a device or surface of another
 * generation, while losing or occluding devices and looking up surfaces ignore it. Results are
 * handed back as copies, so the lock is not held once a call returns.
 */
#include "software_d3d9_hooks.h"

#include <algorithm>
#include <cstring>

namespace lumox::platform::d3d9 {

using software::Lock;
using software::SoftDevice;
using software::SoftSurface;
using software::System;
using software::system;

namespace test {

void reset(const Config& config) {
    Lock lock(system().mutex);
    System& s = system();
    s.config = config;
    s.counters = Counters{};
    // Nothing is destroyed here: objects stamped with the earlier number just stop matching.
    ++s.generation;
}

void configure(const Config& config) {
    Lock lock(system().mutex);
    system().config = config;
}

Config config() {
    Lock lock(system().mutex);
    return system().config;
}

Counters counters() {
    Lock lock(system().mutex);
    const System& s = system();
    Counters c = s.counters;
    // The two alive counts are worked out afresh at each call and replace whatever the stored
    // counters hold.
    c.devicesAlive = int(std::count_if(s.devices.begin(), s.devices.end(),
                                       [&](const SoftDevice* d) { return d->generation == s.generation; }));
    c.surfacesAlive = int(std::count_if(s.surfaces.begin(), s.surfaces.end(),
                                        [&](const SoftSurface* x) { return x->generation == s.generation; }));
    return c;
}

void loseDevices(std::uint32_t adapter) {
    Lock lock(system().mutex);
    for (SoftDevice* device : system().devices)
        if (device->adapter == adapter) device->lost = true;
}

void occludeDevices(std::uint32_t adapter) {
    Lock lock(system().mutex);
    for (SoftDevice* device : system().devices)
        if (device->adapter == adapter) device->occluded = true;
}

void changeDisplay() {
    Lock lock(system().mutex);
    // Without a hidden window or a flag to set, the change is dropped, not kept for a later
    // window.
    if (system().windowExists && system().displayChanged) system().displayChanged->store(true);
}

bool hiddenWindowExists() {
    Lock lock(system().mutex);
    return system().windowExists;
}

std::vector<DeviceInfo> liveDevices() {
    Lock lock(system().mutex);
    std::vector<DeviceInfo> list;
    for (SoftDevice* device : system().devices)
        if (device->generation == system().generation) list.push_back(static_cast<const DeviceInfo&>(*device));
    std::sort(list.begin(), list.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.adapter < b.adapter; });
    return list;
}

bool describeSurface(void* native, SurfaceInfo& info) {
    Lock lock(system().mutex);
    // The pointer is looked up as a key before it is dereferenced, so a surface that is already
    // gone gives false.
    auto it = system().surfaces.find(static_cast<SoftSurface*>(native));
    if (it == system().surfaces.end()) return false;
    const SoftSurface& s = **it;
    info = static_cast<const SurfaceInfo&>(s);
    return true;
}

bool readSurface(void* native, std::vector<std::uint8_t>& pixels, std::int32_t& width, std::int32_t& height) {
    Lock lock(system().mutex);
    auto it = system().surfaces.find(static_cast<SoftSurface*>(native));
    if (it == system().surfaces.end()) return false;
    const SoftSurface& s = **it;
    width = s.width;
    height = s.height;
    pixels.resize(std::size_t(s.width) * std::size_t(s.height) * 4);
    // Copied row by row because the pitch may exceed width * 4: with width 3 and pitch 16, row 1
    // is read from byte 16 and written at byte 12.
    for (std::int32_t y = 0; y < s.height; ++y)
        std::memcpy(pixels.data() + std::size_t(y) * std::size_t(s.width) * 4,
                    s.bits.data() + std::size_t(y) * std::size_t(s.pitch), std::size_t(s.width) * 4);
    return true;
}

}  // namespace test
}  // namespace lumox::platform::d3d9
