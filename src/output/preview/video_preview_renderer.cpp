#include "output/preview/video_preview_renderer.h"

#include <cstring>

#include "output/preview_frame.h"

namespace lumox {

namespace d3d9 = platform::d3d9;

VideoPreviewRenderer::VideoPreviewRenderer(PreviewFrame& frame) : frame_(frame) {}

VideoPreviewRenderer::~VideoPreviewRenderer() {
    // Nothing may write the surface once it goes; a picture in it goes too.
    takeBack(true);
    // The off-screen surface goes before the device and the render target.
    offscreen_.reset();
}

VideoPreviewRenderer::HResult VideoPreviewRenderer::Init(d3d9::Direct3D* direct3d, d3d9::Direct3DEx* direct3dEx,
                                                         d3d9::WindowHandle window, std::uint32_t adapter) {
    // device_ can be used only once the base class has created it, so its result is checked before
    // the render states are set.
    HResult result = AdapterRenderer::Init(direct3d, direct3dEx, window, adapter);
    if (d3d9::failed(result)) return result;
    result = device_->SetRenderState(d3d9::RenderState::kCullMode, d3d9::kCullNone);
    if (d3d9::failed(result)) return result;
    return device_->SetRenderState(d3d9::RenderState::kLighting, 0);
}

void VideoPreviewRenderer::takeBack(bool dropPicture) {
    if (!handed_) return;
    frame_.revokeTarget(this, dropPicture);
    handed_ = false;
    if (offscreen_) offscreen_->UnlockRect();
}

VideoPreviewRenderer::HResult VideoPreviewRenderer::copyIn(std::int32_t width, std::int32_t height) {
    HResult result = d3d9::kOk;
    if (!offscreen_ || width != offscreenWidth_ || height != offscreenHeight_) {
        offscreenWidth_ = width;
        offscreenHeight_ = height;
        offscreen_.reset();
        result = device_->CreateOffscreenPlainSurface(std::uint32_t(width), std::uint32_t(height),
                                                      d3d9::Format::kX8R8G8B8, d3d9::Pool::kDefault, offscreen_);
        if (d3d9::failed(result)) return result;
    }
    d3d9::LockedRect locked;
    result = offscreen_->LockRect(locked);
    if (d3d9::failed(result)) return result;
    const std::size_t rowBytes = std::size_t(width) * 4;
    const std::uint8_t* source = frame_.pixels;
    auto* destination = static_cast<std::uint8_t*>(locked.bits);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(destination + std::size_t(y) * std::size_t(locked.pitch), source + std::size_t(y) * rowBytes,
                    rowBytes);
    return offscreen_->UnlockRect();
}

void VideoPreviewRenderer::handOut() {
    if (!offscreen_ || handed_) return;
    d3d9::LockedRect locked;
    // Without the lock the frame sink converts into the frame's pixels.
    if (d3d9::failed(offscreen_->LockRect(locked)) || !locked.bits) return;
    handed_ = true;
    frame_.handTarget(PreviewFrame::Target{static_cast<std::uint8_t*>(locked.bits), locked.pitch, offscreenWidth_,
                                           offscreenHeight_, this});
}

VideoPreviewRenderer::HResult VideoPreviewRenderer::Render() {
    // The frame sink converted the picture, into the surface handed to it or
    // into the frame's pixels; the host's thread at most copies the latter.
    if (!frame_.pending.load(std::memory_order_acquire)) return d3d9::kOk;
    const std::int32_t width = frame_.width;
    const std::int32_t height = frame_.height;
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) * 4 > PreviewFrame::kBufferSize) {
        // A picture that cannot be shown is dropped, so that the writer may
        // give the next one instead of waiting for ever.
        frame_.pending.store(false, std::memory_order_release);
        return d3d9::kOk;
    }
    if (!device_) return d3d9::kFail;

    HResult result = d3d9::kOk;
    const void* in = frame_.pendingIn;
    if (in == this && (handed_ || filled_)) {
        // Converted straight into the surface: only unlocked (once; a
        // StretchRect that failed is tried again from it).
        takeBack(false);
        filled_ = true;
    } else if (in == nullptr) {
        takeBack(false);
        filled_ = false;
        result = copyIn(width, height);
        if (d3d9::failed(result)) return result;
    } else {
        // In a surface that is gone, or another adapter's renderer's.
        frame_.pending.store(false, std::memory_order_release);
        return d3d9::kOk;
    }

    std::unique_ptr<d3d9::Surface> target;
    result = device_->GetRenderTarget(0, target);
    if (d3d9::failed(result)) return result;
    result = device_->StretchRect(offscreen_.get(), nullptr, target.get(), nullptr, d3d9::TextureFilter::kNone);
    target.reset();
    if (d3d9::failed(result)) return result;
    filled_ = false;
    // Handed before the picture is let go, so the next one goes straight in.
    handOut();
    frame_.pending.store(false, std::memory_order_release);
    return result;
}

}  // namespace lumox
