#pragma once

#include <cstdint>
#include <memory>

#include "output/preview/adapter_renderer.h"

namespace lumox {

class PreviewFrame;

// Stretches the picture the PreviewFrame holds (converted by the frame sink)
// onto the render target from an off-screen surface. Once a picture is drawn
// the surface is locked again and handed to the frame, so that the frame sink
// converts the next picture of that size straight into it and Render only
// unlocks and stretches; a picture of another size (or one that came without
// a surface handed) is copied in from the frame's own pixels.
class VideoPreviewRenderer : public AdapterRenderer {
public:
    // The frame to read, which outlives the renderer.
    explicit VideoPreviewRenderer(PreviewFrame& frame);
    ~VideoPreviewRenderer() override;
    HResult Render() override;
    HResult Init(platform::d3d9::Direct3D* direct3d, platform::d3d9::Direct3DEx* direct3dEx,
                 platform::d3d9::WindowHandle window, std::uint32_t adapter) override;

private:
    // Takes the surface back from the frame (and unlocks it) if it is handed;
    // `dropPicture` drops a pending picture converted into it.
    void takeBack(bool dropPicture);
    // Copies the frame's own pixels into the surface (made at their size).
    HResult copyIn(std::int32_t width, std::int32_t height);
    // Locks the surface and hands it to the frame for the next picture.
    void handOut();

    PreviewFrame& frame_;
    std::unique_ptr<platform::d3d9::Surface> offscreen_;
    std::int32_t offscreenWidth_ = 0;
    std::int32_t offscreenHeight_ = 0;
    bool handed_ = false;  // offscreen_ is locked and handed to the frame
    bool filled_ = false;  // offscreen_ holds the pending picture, unlocked
};

}  // namespace lumox
