#include "output/preview_frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace lumox {
namespace {

// A picture 3840 wide is shown at half its width and height.
constexpr std::int32_t kHalvedWidth = 3840;

}  // namespace

PreviewFrame::PreviewFrame()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)), pixels(buffer_.get()) {}

PreviewFrame::~PreviewFrame() = default;

bool PreviewFrame::offer(const AVFrame& picture, int format) {
    if (pending.load(std::memory_order_acquire)) return false;
    std::unique_lock converting(convertMutex_, std::try_to_lock);
    // Another writer converts one now: it will be pending.
    if (!converting.owns_lock() || pending.load(std::memory_order_acquire)) return false;
    std::int32_t shownWidth = picture.width;
    std::int32_t shownHeight = picture.height;
    if (shownWidth == kHalvedWidth) {
        shownWidth = kHalvedWidth / 2;
        shownHeight = picture.height / 2;
    }
    if (shownWidth <= 0 || shownHeight <= 0 || format < 0 ||
        std::int64_t(shownWidth) * shownHeight * 4 > std::int64_t(kBufferSize))
        return false;
    std::uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {shownWidth * 4, 0, 0, 0};
    if (!scaler_.prepare(picture.width, picture.height, format, shownWidth, shownHeight, AV_PIX_FMT_BGRA) ||
        !scaler_.scale(picture.data, picture.linesize, planes, strides))
        return false;
    width = shownWidth;
    height = shownHeight;
    pending.store(true, std::memory_order_release);
    return true;
}

}  // namespace lumox
