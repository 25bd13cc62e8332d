#pragma once

#include <cstdint>
#include <memory>

#include "output/preview/adapter_renderer.h"

namespace lumox {

class PreviewFrame;

// Copies the picture the PreviewFrame holds (converted by the frame sink) into
// an off-screen surface and stretches it onto the render target.
class VideoPreviewRenderer : public AdapterRenderer {
public:
    // The frame to read, which outlives the renderer.
    explicit VideoPreviewRenderer(PreviewFrame& frame);
    ~VideoPreviewRenderer() override;
    HResult Render() override;
    HResult Init(platform::d3d9::Direct3D* direct3d, platform::d3d9::Direct3DEx* direct3dEx,
                 platform::d3d9::WindowHandle window, std::uint32_t adapter) override;

private:
    PreviewFrame& frame_;
    std::unique_ptr<platform::d3d9::Surface> offscreen_;
    std::int32_t offscreenWidth_ = 0;
    std::int32_t offscreenHeight_ = 0;
};

}  // namespace lumox
