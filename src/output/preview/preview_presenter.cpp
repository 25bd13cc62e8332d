/*
 * Hands the host a Direct3D 9 surface to compose and draws the preview into it, with one renderer
 * for each display adapter. The setters only record a changed value and raise a flag;
 * getBackBufferNoRef does the work in stages, making the Direct3D object, then the renderers, then
 * their render targets, and skips a stage whose result still stands. A lost device or a display
 * change drops the whole set, and later calls build it again. Until getBackBufferNoRef has
 * succeeded once, render has nothing to draw and setAdapter nothing to choose from.
 */
#include "output/preview/preview_presenter.h"

#include "output/preview/video_preview_renderer.h"

namespace lumox {

namespace d3d9 = platform::d3d9;

namespace {

constexpr const wchar_t* kWindowClassName = L"99E0F3C2AFD54D";

d3d9::HResult deviceLostAsSuccess(d3d9::HResult result) { return result == d3d9::kDeviceLost ? d3d9::kOk : result; }

}  // namespace

PreviewPresenter::PreviewPresenter(PreviewFrame& frame) : frame_(frame) {}

// The devices were created on the hidden window, so they are released before it is destroyed.
PreviewPresenter::~PreviewPresenter() {
    releaseResources();
    if (window_) d3d9::destroyHiddenWindow(window_, kWindowClassName);
}

void PreviewPresenter::setSize(std::uint32_t width, std::uint32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    surfaceSettingsChanged_ = true;
}

void PreviewPresenter::setAlpha(bool alpha) {
    if (alpha == useAlpha_) return;
    useAlpha_ = alpha;
    surfaceSettingsChanged_ = true;
}

void PreviewPresenter::setNumDesiredSamples(std::uint32_t count) {
    if (count == desiredSamples_) return;
    desiredSamples_ = count;
    surfaceSettingsChanged_ = true;
}

// Picks the renderer whose monitor holds the point; a point on no monitor leaves the choice as it
// was. Right and bottom edges are exclusive: with monitors spanning 0 to 1920 and 1920 to 3840, x
// = 1920 selects the second. The choice is not stored apart from current_, so a rebuild returns to
// the first adapter.
void PreviewPresenter::setAdapter(std::int32_t x, std::int32_t y) {
    dropDeadDevices();
    if (!direct3d_ || !renderers_) return;
    for (std::uint32_t i = 0; i < adapterCount_ && i < renderers_->size(); ++i) {
        d3d9::Rect rect;
        if (!d3d9::monitorRect(direct3d_->GetAdapterMonitor(i), rect)) continue;
        if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
            current_ = (*renderers_)[i].get();
            return;
        }
    }
}

void PreviewPresenter::dropDeadDevices() {
    for (std::uint32_t i = 0; renderers_ && i < adapterCount_ && i < renderers_->size(); ++i) {
        AdapterRenderer* renderer = (*renderers_)[i].get();
        // A renderer with neither kind of device counts as dead.
        bool dead = true;
        if (renderer && renderer->deviceEx())
            dead = d3d9::failed(renderer->deviceEx()->CheckDeviceState(nullptr));
        else if (renderer && renderer->device())
            dead = d3d9::failed(renderer->device()->TestCooperativeLevel());
        if (dead) {
            // One dead device drops them all, since they share the Direct3D object. The renderer
            // pointer dangles after this, hence the return.
            releaseResources();
            return;
        }
    }
}

// The window stays for the next set of renderers. The flag is raised because new renderers have no
// render target until updateSurfaces runs.
void PreviewPresenter::releaseResources() {
    direct3d_.reset();
    direct3dEx_.reset();
    renderers_.reset();
    current_ = nullptr;
    adapterCount_ = 0;
    surfaceSettingsChanged_ = true;
}

PreviewPresenter::HResult PreviewPresenter::getBackBufferNoRef(void** surface) {
    if (!surface) return d3d9::kPointer;
    *surface = nullptr;
    // Reads and clears the flag in one step, so a change signalled after it is seen by the next
    // call. This call succeeds with a null surface; the next one rebuilds.
    if (displayChanged_.exchange(false)) {
        releaseResources();
        return d3d9::kOk;
    }
    dropDeadDevices();

    HResult result = d3d9::kOk;
    if (!direct3d_) result = createDirect3D();
    if (!d3d9::failed(result) && !renderers_) result = createRenderers();
    if (!d3d9::failed(result) && surfaceSettingsChanged_) result = updateSurfaces();
    // A lost device is no failure here: the host keeps what it has, and the
    // state test of a later call rebuilds.
    if (d3d9::failed(result) && result != d3d9::kDeviceLost) return result;

    if (current_ && current_->renderTarget()) *surface = current_->renderTarget()->native();
    return deviceLostAsSuccess(result);
}

PreviewPresenter::HResult PreviewPresenter::createDirect3D() {
    std::unique_ptr<d3d9::Library> library = d3d9::Library::load();
    if (!library) return d3d9::kFail;
    HResult result = d3d9::kOk;
    if (library->hasDirect3DCreate9Ex()) {
        result = library->Direct3DCreate9Ex(d3d9::kSdkVersion, direct3dEx_);
        if (!d3d9::failed(result)) result = direct3dEx_->QueryDirect3D(direct3d_);
    } else {
        direct3d_ = library->Direct3DCreate9(d3d9::kSdkVersion);
        if (!direct3d_) result = d3d9::kFail;
    }
    // Both pointers are cleared, as the 9Ex object may exist although the query failed; a null
    // direct3d_ makes the next call try again.
    if (d3d9::failed(result)) {
        direct3d_.reset();
        direct3dEx_.reset();
        return result;
    }
    adapterCount_ = direct3d_->GetAdapterCount();
    return result;
}

PreviewPresenter::HResult PreviewPresenter::createRenderers() {
    if (!window_) {
        window_ = d3d9::createHiddenWindow(kWindowClassName, displayChanged_);
        if (!window_) return d3d9::kFail;
    }
    // Filled locally and moved into the member only when every adapter succeeded, so renderers_ is
    // either null or complete.
    auto renderers = std::make_unique<std::vector<std::unique_ptr<AdapterRenderer>>>(adapterCount_);
    for (std::uint32_t i = 0; i < adapterCount_; ++i) {
        auto renderer = std::make_unique<VideoPreviewRenderer>(frame_);
        const HResult result = renderer->Init(direct3d_.get(), direct3dEx_.get(), window_, i);
        if (d3d9::failed(result)) return result;  // the renderer and the array go here
        (*renderers)[i] = std::move(renderer);
    }
    renderers_ = std::move(renderers);
    current_ = adapterCount_ > 0 ? (*renderers_)[0].get() : nullptr;
    return d3d9::kOk;
}

PreviewPresenter::HResult PreviewPresenter::updateSurfaces() {
    const d3d9::Format format = useAlpha_ ? d3d9::Format::kA8R8G8B8 : d3d9::Format::kX8R8G8B8;
    for (std::uint32_t i = 0; i < adapterCount_; ++i) {
        if (d3d9::failed(
                direct3d_->CheckDeviceType(i, d3d9::DeviceType::kHal, d3d9::Format::kX8R8G8B8, format, true)))
            return d3d9::kFail;
        if (d3d9::failed(direct3d_->CheckDeviceFormat(i, d3d9::DeviceType::kHal, d3d9::Format::kX8R8G8B8,
                                                      d3d9::kUsageRenderTarget | d3d9::kUsageDynamic,
                                                      d3d9::ResourceType::kSurface, format)))
            return d3d9::kFail;
        // Without 9Ex the target is lockable, which Direct3D 9 does not combine with
        // multisampling. One adapter lacking the sample count sets it to 0 for all, and the
        // lowered value replaces the requested one.
        if (direct3dEx_ && desiredSamples_ > 1) {
            if (d3d9::failed(
                    direct3d_->CheckDeviceMultiSampleType(i, d3d9::DeviceType::kHal, format, true, desiredSamples_)))
                desiredSamples_ = 0;
        } else {
            desiredSamples_ = 0;
        }
    }
    for (auto& renderer : *renderers_) {
        const HResult result = renderer->recreateRenderTarget(width_, height_, format, desiredSamples_);
        if (d3d9::failed(result)) return result;
    }
    // Cleared only after every target exists, so a failure above is retried by the next call.
    surfaceSettingsChanged_ = false;
    return d3d9::kOk;
}

PreviewPresenter::HResult PreviewPresenter::render() { return current_ ? current_->Render() : d3d9::kOk; }

}  // namespace lumox
