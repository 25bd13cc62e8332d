/*
 * Holds the newest decoded picture and converts it to BGRA for the preview. offer replaces the one
 * waiting reference under the mutex; convertLatest takes it out and converts it into the pixel
 * buffer. No conversion starts while pending is set, so the buffer stays unchanged until its
 * reader clears the flag.
 */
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

void PreviewFrame::PictureFree::operator()(AVFrame* picture) const { av_frame_free(&picture); }

// pixels is taken from buffer_, so buffer_ must be declared before it.
PreviewFrame::PreviewFrame()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)), pixels(buffer_.get()) {}

PreviewFrame::~PreviewFrame() = default;

// Takes a new reference to the picture and sets the given format on that reference alone. If this
// fails, the picture offered before stays the latest.
void PreviewFrame::offer(const AVFrame& picture, int format) {
    Picture reference(av_frame_alloc());
    if (!reference || av_frame_ref(reference.get(), &picture) < 0) return;
    reference->format = format;
    Picture replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::move(latest_);
        latest_ = std::move(reference);
    }
    // The older reference is let go outside the lock.
}

PreviewFrame::Picture PreviewFrame::takeLatest() {
    std::lock_guard lock(mutex_);
    return std::move(latest_);
}

bool PreviewFrame::convertLatest() {
    // Tested before the picture is taken, which would otherwise be lost when convert refuses it.
    if (pending.load(std::memory_order_acquire)) return false;
    const Picture picture = takeLatest();
    return picture && convert(*picture);
}

bool PreviewFrame::convert(const AVFrame& picture) {
    if (pending.load(std::memory_order_acquire)) return false;
    std::int32_t shownWidth = picture.width;
    std::int32_t shownHeight = picture.height;
    // 3840 x 2160 becomes 1920 x 1080, which takes 8294400 bytes; other widths keep their size.
    if (shownWidth == kHalvedWidth) {
        shownWidth = kHalvedWidth / 2;
        shownHeight = picture.height / 2;
    }
    if (shownWidth <= 0 || shownHeight <= 0 || picture.format < 0 ||
        std::int64_t(shownWidth) * shownHeight * 4 > std::int64_t(kBufferSize))
        return false;
    std::uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {shownWidth * 4, 0, 0, 0};
    if (!scaler_.prepare(picture.width, picture.height, picture.format, shownWidth, shownHeight, AV_PIX_FMT_BGRA) ||
        !scaler_.scale(picture.data, picture.linesize, planes, strides))
        return false;
    width = shownWidth;
    height = shownHeight;
    // Stored last, with release order, so that a reader who sees pending also sees the size and
    // the pixels.
    pending.store(true, std::memory_order_release);
    return true;
}

}  // namespace lumox
