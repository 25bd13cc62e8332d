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

// pixels is taken from buffer_, so buffer_ must be declared before it.
PreviewFrame::PreviewFrame()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)), pixels(buffer_.get()) {}

PreviewFrame::~PreviewFrame() = default;

bool PreviewFrame::offer(const AVFrame& picture, int format) {
    if (pending.load(std::memory_order_acquire)) return false;
    // Another writer converts one now: it will be pending.
    if (!convertMutex_.try_lock()) return false;
    MutexLock converting(convertMutex_, std::adopt_lock);
    if (pending.load(std::memory_order_acquire)) return false;
    std::int32_t shownWidth = picture.width;
    std::int32_t shownHeight = picture.height;
    if (shownWidth == kHalvedWidth) {
        shownWidth = kHalvedWidth / 2;
        shownHeight = picture.height / 2;
    }
    if (shownWidth <= 0 || shownHeight <= 0 || format < 0 ||
        std::int64_t(shownWidth) * shownHeight * 4 > std::int64_t(kBufferSize))
        return false;
    // Straight into the renderer's surface when it has one of this size.
    const bool intoTarget =
        target_.owner && target_.bits && target_.width == shownWidth && target_.height == shownHeight;
    std::uint8_t* const planes[4] = {intoTarget ? target_.bits : pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {intoTarget ? target_.pitch : shownWidth * 4, 0, 0, 0};
    if (!scaler_.prepare(picture.width, picture.height, format, shownWidth, shownHeight, AV_PIX_FMT_BGRA) ||
        !scaler_.scale(picture.data, picture.linesize, planes, strides))
        return false;
    width = shownWidth;
    height = shownHeight;
    pendingIn = intoTarget ? target_.owner : nullptr;
    // One picture a handed surface: the renderer hands it again once drawn.
    if (intoTarget) target_ = Target{};
    pending.store(true, std::memory_order_release);
    return true;
}

void PreviewFrame::handTarget(const Target& target) {
    MutexLock converting(convertMutex_);
    target_ = target;
}

void PreviewFrame::revokeTarget(const void* owner, bool dropPicture) {
    MutexLock converting(convertMutex_);
    if (target_.owner == owner) target_ = Target{};
    if (dropPicture && pendingIn == owner && pending.load(std::memory_order_acquire)) {
        pendingIn = nullptr;
        pending.store(false, std::memory_order_release);
    }
}

}  // namespace lumox
