/*
 * Passes the host's calls on to one PreviewPresenter, which obtain makes at the first call that
 * needs it and destroy frees.
 */
#include "output/preview/preview_api.h"

#include "output/preview/preview_presenter.h"

namespace lumox {

PreviewApi::PreviewApi(PreviewFrame& frame) : frame_(frame) {}

PreviewApi::~PreviewApi() = default;

PreviewPresenter& PreviewApi::obtain() {
    if (!presenter_) presenter_ = std::make_unique<PreviewPresenter>(frame_);
    return *presenter_;
}

std::int32_t PreviewApi::setSize(std::uint32_t width, std::uint32_t height) {
    obtain().setSize(width, height);
    return 0;
}

// Any value but 0 turns alpha on.
std::int32_t PreviewApi::setAlpha(std::int32_t alpha) {
    obtain().setAlpha(alpha != 0);
    return 0;
}

std::int32_t PreviewApi::setNumDesiredSamples(std::uint32_t count) {
    obtain().setNumDesiredSamples(count);
    return 0;
}

std::int32_t PreviewApi::setAdapter(std::int32_t x, std::int32_t y) {
    obtain().setAdapter(x, y);
    return 0;
}

std::int32_t PreviewApi::getBackBufferNoRef(void** surface) { return obtain().getBackBufferNoRef(surface); }

// Without a presenter this is a success that creates nothing, also after destroy.
std::int32_t PreviewApi::render() { return presenter_ ? presenter_->render() : 0; }

// The size, alpha and sample settings go with the presenter; the next one starts from its
// defaults.
void PreviewApi::destroy() { presenter_.reset(); }

}  // namespace lumox
