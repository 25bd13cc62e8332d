#include "output/preview/preview_api.h"

#include "output/preview/preview_presenter.h"

namespace lumox::preview {

std::int32_t setSize(std::uint32_t width, std::uint32_t height) {
    PreviewPresenter::obtain().setSize(width, height);
    return 0;
}

std::int32_t setAlpha(std::int32_t alpha) {
    PreviewPresenter::obtain().setAlpha(alpha != 0);
    return 0;
}

std::int32_t setNumDesiredSamples(std::uint32_t count) {
    PreviewPresenter::obtain().setNumDesiredSamples(count);
    return 0;
}

std::int32_t setAdapter(std::int32_t x, std::int32_t y) {
    PreviewPresenter::obtain().setAdapter(x, y);
    return 0;
}

std::int32_t getBackBufferNoRef(void** surface) { return PreviewPresenter::obtain().getBackBufferNoRef(surface); }

std::int32_t render() {
    PreviewPresenter* presenter = PreviewPresenter::existing();
    return presenter ? presenter->render() : 0;
}

void destroy() { PreviewPresenter::destroy(); }

}  // namespace lumox::preview
