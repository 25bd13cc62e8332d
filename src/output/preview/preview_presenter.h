#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/preview/adapter_renderer.h"
#include "platform/d3d9.h"

namespace lumox {

class PreviewFrame;

// The owner of the preview: Direct3D, one renderer per display adapter, the
// current renderer, the hidden window that hears display changes, and the
// surface settings the host asked for. Its renderers draw the pictures of the
// frame it is given, which outlives it. Used from the host's user-interface
// thread only.
class PreviewPresenter {
public:
    using HResult = platform::d3d9::HResult;

    explicit PreviewPresenter(PreviewFrame& frame);
    // Releases everything and destroys the hidden window.
    ~PreviewPresenter();
    PreviewPresenter(const PreviewPresenter&) = delete;
    PreviewPresenter& operator=(const PreviewPresenter&) = delete;

    void setSize(std::uint32_t width, std::uint32_t height);
    void setAlpha(bool alpha);
    void setNumDesiredSamples(std::uint32_t count);
    void setAdapter(std::int32_t x, std::int32_t y);
    HResult getBackBufferNoRef(void** surface);
    HResult render();

    // For tests.
    bool surfaceSettingsChanged() const { return surfaceSettingsChanged_; }
    std::uint32_t desiredSamples() const { return desiredSamples_; }
    std::uint32_t adapterCount() const { return adapterCount_; }
    AdapterRenderer* currentRenderer() const { return current_; }

private:
    void dropDeadDevices();
    void releaseResources();
    HResult createDirect3D();
    HResult createRenderers();
    HResult updateSurfaces();

    PreviewFrame& frame_;
    std::unique_ptr<platform::d3d9::Direct3D> direct3d_;
    std::unique_ptr<platform::d3d9::Direct3DEx> direct3dEx_;
    std::uint32_t adapterCount_ = 0;
    std::unique_ptr<std::vector<std::unique_ptr<AdapterRenderer>>> renderers_;
    AdapterRenderer* current_ = nullptr;
    // Set by the hidden window on a display-settings change; it outlives the window.
    std::atomic<bool> displayChanged_{false};
    platform::d3d9::WindowHandle window_ = nullptr;
    std::uint32_t width_ = 1024;
    std::uint32_t height_ = 1024;
    std::uint32_t desiredSamples_ = 0;
    bool useAlpha_ = false;
    bool surfaceSettingsChanged_ = true;
};

}  // namespace lumox
