#pragma once

#include <cstdint>
#include <memory>

#include "platform/d3d9.h"

namespace lumox {

// One Direct3D 9 device on one display adapter, with the render target that
// the host composes. Derived classes draw into that target.
class AdapterRenderer {
public:
    using HResult = platform::d3d9::HResult;

    virtual ~AdapterRenderer();
    virtual HResult Render() = 0;
    // Creates the device on the adapter, with 9Ex when direct3dEx is given.
    virtual HResult Init(platform::d3d9::Direct3D* direct3d, platform::d3d9::Direct3DEx* direct3dEx,
                         platform::d3d9::WindowHandle window, std::uint32_t adapter);

    platform::d3d9::Device* device() const { return device_.get(); }
    platform::d3d9::DeviceEx* deviceEx() const { return deviceEx_.get(); }
    platform::d3d9::Surface* renderTarget() const { return renderTarget_.get(); }

    // Releases the render target, creates a new one (lockable only without a
    // 9Ex device) and makes it render target 0.
    HResult recreateRenderTarget(std::uint32_t width, std::uint32_t height, platform::d3d9::Format format,
                                 std::uint32_t multiSampleType);

protected:
    std::unique_ptr<platform::d3d9::Device> device_;
    std::unique_ptr<platform::d3d9::DeviceEx> deviceEx_;
    std::unique_ptr<platform::d3d9::Surface> renderTarget_;
};

}  // namespace lumox
