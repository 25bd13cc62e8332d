#pragma once

#include <cstdint>
#include <memory>

namespace lumox {

class PreviewFrame;
class PreviewPresenter;

// What the seven preview exports do. All but render and destroy create the
// presenter first; destroy frees it, and the next call makes a fresh one. The
// frame is the hand-off the presenter's renderers read, owned by the caller
// and outliving this object. Used from the host's user-interface thread only.
class PreviewApi {
public:
    explicit PreviewApi(PreviewFrame& frame);
    ~PreviewApi();
    PreviewApi(const PreviewApi&) = delete;
    PreviewApi& operator=(const PreviewApi&) = delete;

    std::int32_t setSize(std::uint32_t width, std::uint32_t height);
    std::int32_t setAlpha(std::int32_t alpha);
    std::int32_t setNumDesiredSamples(std::uint32_t count);
    std::int32_t setAdapter(std::int32_t x, std::int32_t y);
    std::int32_t getBackBufferNoRef(void** surface);
    std::int32_t render();
    void destroy();

    // The presenter if it exists, else null.
    PreviewPresenter* presenter() const { return presenter_.get(); }

private:
    PreviewPresenter& obtain();

    PreviewFrame& frame_;
    std::unique_ptr<PreviewPresenter> presenter_;
};

}  // namespace lumox
