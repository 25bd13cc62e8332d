/*
 * Creates a Direct3D 9 device on one adapter and gives it a render target to draw into. Init has
 * to succeed first, because recreateRenderTarget fails while device_ is empty. With 9Ex, device_
 * and deviceEx_ are two interfaces of the same device, so drawing code can use device_ in either
 * case.
 */
#include "output/preview/adapter_renderer.h"

namespace lumox {

namespace d3d9 = platform::d3d9;

// Resets the device first and the render target last, the reverse of the order in which the
// members would go by themselves.
AdapterRenderer::~AdapterRenderer() {
    device_.reset();
    deviceEx_.reset();
    renderTarget_.reset();
}

AdapterRenderer::HResult AdapterRenderer::Init(d3d9::Direct3D* direct3d, d3d9::Direct3DEx* direct3dEx,
                                               d3d9::WindowHandle window, std::uint32_t adapter) {
    d3d9::DeviceCaps caps;
    HResult result = direct3d->GetDeviceCaps(adapter, d3d9::DeviceType::kHal, caps);
    if (d3d9::failed(result)) return result;

    std::uint32_t flags = (caps.devCaps & d3d9::kDevCapsHwTransformAndLight) ? d3d9::kCreateHardwareVertexProcessing
                                                                             : d3d9::kCreateSoftwareVertexProcessing;
    // Multithreaded makes Direct3D lock around its calls; FPU preserve keeps it from changing the
    // calling thread's floating-point precision.
    flags |= d3d9::kCreateMultithreaded | d3d9::kCreateFpuPreserve;

    // A 1 x 1 windowed device: all drawing goes to render targets of our own.
    d3d9::PresentParameters parameters;
    parameters.backBufferWidth = 1;
    parameters.backBufferHeight = 1;
    parameters.backBufferFormat = d3d9::Format::kUnknown;
    parameters.backBufferCount = 0;
    parameters.multiSampleType = 0;
    parameters.swapEffect = d3d9::SwapEffect::kDiscard;
    parameters.deviceWindow = nullptr;
    parameters.windowed = true;

    if (direct3dEx) {
        result = direct3dEx->CreateDeviceEx(adapter, d3d9::DeviceType::kHal, window, flags, parameters, deviceEx_);
        if (d3d9::failed(result)) return result;
        return deviceEx_->QueryDevice(device_);
    }
    return direct3d->CreateDevice(adapter, d3d9::DeviceType::kHal, window, flags, parameters, device_);
}

AdapterRenderer::HResult AdapterRenderer::recreateRenderTarget(std::uint32_t width, std::uint32_t height,
                                                               d3d9::Format format, std::uint32_t multiSampleType) {
    // The old target goes first, so after a failed creation renderTarget_ no longer holds a
    // surface of the former size.
    renderTarget_.reset();
    if (!device_) return d3d9::kFail;
    HResult result =
        device_->CreateRenderTarget(width, height, format, multiSampleType, 0, !deviceEx_, renderTarget_);
    if (d3d9::failed(result)) return result;
    return device_->SetRenderTarget(0, renderTarget_.get());
}

}  // namespace lumox
