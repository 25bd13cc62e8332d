#pragma once

// Hooks into the software Direct3D 9 of the Linux build, for tests: they shape
// the simulated system (adapters, 9Ex, formats, failures), change it under the
// renderer (lost devices, display changes) and read what it drew. In the
// tests' support library, not in the engine.
#include <cstdint>
#include <vector>

#include "platform/d3d9.h"
#include "platform/posix/software_d3d9.h"

namespace lumox::platform::d3d9::test {

using software::Config;
using software::Counters;
using software::defaultMonitors;
using software::DeviceInfo;
using software::SurfaceInfo;

// Back to the default system with all counters zero. Objects still alive keep
// working, but no longer count.
void reset(const Config& config = Config{});
// Changes the simulated system; devices and surfaces already created stay.
void configure(const Config& config);
Config config();
Counters counters();

// Every live device on the adapter fails its state test from now on
// (TestCooperativeLevel: D3DERR_DEVICELOST; CheckDeviceState: D3DERR_DEVICEREMOVED)
// and refuses to create surfaces or draw with D3DERR_DEVICELOST.
void loseDevices(std::uint32_t adapter);
// CheckDeviceState of every live 9Ex device on the adapter gives S_PRESENT_OCCLUDED.
void occludeDevices(std::uint32_t adapter);
// A display-settings change: the hidden window, if one exists, hears it.
void changeDisplay();

bool hiddenWindowExists();
std::vector<DeviceInfo> liveDevices();

// What the host got from GetBackBufferNoRef; false unless it names a live surface.
bool describeSurface(void* native, SurfaceInfo& info);
// The pixels of a live surface as tight rows of width * 4 bytes (B, G, R, A).
bool readSurface(void* native, std::vector<std::uint8_t>& pixels, std::int32_t& width, std::int32_t& height);

}  // namespace lumox::platform::d3d9::test
