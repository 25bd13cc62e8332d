#include "output/placeholder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "common/engine_limits.h"
#include "platform/process_clock.h"
#include "diagnostics/failure_record.h"
#include "output/gif_decoder.h"
#include "output/placeholder_conversion.h"
#include "output/placeholder_frame_cache.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/resources.h"

namespace lumox {
namespace {

constexpr std::int32_t kMaxSide = 16384;
constexpr const char* kText = "Looking for the phone";
constexpr platform::CanvasColour kTextColour = {250, 250, 250};
constexpr platform::CanvasColour kBlack = {0, 0, 0};

// The scaler reads past the canvas's last row, into its tail padding.
static_assert(platform::kCanvasTailPadding >= kScalerSourcePadding);

// Process-wide: every instance advances the same animation and shares the pacing.
std::atomic<std::uint32_t> gFrameCounter{0};
std::atomic<double> gLastPlaceholderTime{0.0};

// One animation frame: rows top-down, blue, green, red, alpha.
struct AnimationFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::int32_t endTimeMs = 0;  // sum of the delays up to and including this frame
};

std::int64_t frameBytes(std::int32_t width, std::int32_t rows, PixelFormat format) {
    const std::int64_t pixels = std::int64_t(width) * rows;
    switch (format) {
    case PixelFormat::kRgb24: return pixels * 3;
    case PixelFormat::kYuy2: return pixels * 2;
    case PixelFormat::kI420: return pixels * 3 / 2;
    case PixelFormat::kArgb32: return pixels * 4;
    default: return -1;
    }
}

}  // namespace

class Placeholder::Impl {
public:
    Impl() {
        buildAnimation();
        // The font is found and loaded here, with the placeholder (while the
        // instance opens), never first by a frame on the output thread.
        textReady_ = canvas_.prepareText();
    }

    bool textReady() const { return textReady_; }

    void rebuildCanvas(std::int32_t width, std::int32_t height, PixelFormat format) {
        width_ = width;
        height_ = height;
        format_ = format;
        const std::int32_t rows = height < 0 && height != INT32_MIN ? -height : height;
        const std::int64_t bytes = frameBytes(width, rows, format);
        valid_ = width > 0 && width <= kMaxSide && rows > 0 && rows <= kMaxSide && bytes > 0 &&
                 bytes <= std::int64_t(kLargestFrameBytes);
        rows_ = valid_ ? rows : 0;
        cache_.clear();
        // Format 0 takes its row order from the canvas; a 24-bit bitmap is
        // top-down for a negative height.
        if (!valid_ || !canvas_.create(width, format == PixelFormat::kRgb24 ? -height : height))
            canvas_.create(0, 0);
    }

    Frame drawPlaceholder(std::uint8_t* slot0, std::uint8_t* slot1) {
        if (!canvas_.valid() || !slot0 || !slot1) return {};
        const std::size_t index = frames_.empty() ? 0 : gFrameCounter.fetch_add(1) % frames_.size();
        const std::size_t bytes = std::size_t(frameBytes(width_, rows_, format_));
        const PlaceholderFrameCache::Key key{width_, height_, format_, kText};
        if (const std::uint8_t* kept = cache_.frame(key, index, bytes)) return {kept, std::int32_t(bytes)};

        // Everything below uses the canvas's own size, which is the one allocated.
        const std::int32_t w = canvas_.width();
        const std::int32_t a = canvas_.height();
        canvas_.fillBlack();
        if (!frames_.empty()) {
            const AnimationFrame& frame = frames_[index];
            canvas_.blit32(w / 2 - animationWidth_ / 2, a / 2 - 100, frame.width, frame.height, frame.pixels.data());
        }
        const bool textDrawn = canvas_.drawText({0, a / 2, w, a / 2 + 50}, kText, kTextColour, kBlack);
        if (!textDrawn && !noFontRecorded_) {
            noFontRecorded_ = true;
            RecordFailure(failure::kNoFont);
        }
        const Frame frame = convert(slot0, slot1);
        // A picture without its text is not kept: a font found later draws it.
        if (textDrawn && frame.bytes && std::size_t(frame.byteCount) == bytes)
            cache_.store(key, index, frame.bytes, bytes);
        return frame;
    }

    void forgetKeptFrames() { cache_.clear(); }

    Frame drawBlank(std::int32_t& fillMode, std::uint8_t* slot0) {
        if (!valid_ || !slot0) return {};
        const std::int32_t mode = formatCode(format_) + 1;
        const Blank current{width_, height_, format_};
        // Written already, and for this very size and format.
        if (fillMode == mode && lastBlank_ == current) return {};
        fillMode = mode;
        lastBlank_ = current;

        const std::size_t pixels = std::size_t(width_) * std::size_t(rows_);
        const std::size_t bytes = std::size_t(frameBytes(width_, rows_, format_));
        switch (format_) {
        case PixelFormat::kRgb24: {
            static constexpr std::uint8_t kGreen[3] = {0x00, 0xB1, 0x40};  // blue, green, red
            const std::size_t row = std::size_t(width_) * 3;
            for (std::size_t x = 0; x < row; x += 3) std::memcpy(slot0 + x, kGreen, 3);
            for (std::int32_t y = 1; y < rows_; ++y) std::memcpy(slot0 + y * row, slot0, row);
            break;
        }
        case PixelFormat::kYuy2: {
            static constexpr std::uint8_t kGreen[4] = {0x6F, 0x65, 0x6F, 0x30};  // Y0, U, Y1, V
            // An odd pixel count ends in half a pair: its Y0 and U.
            for (std::size_t i = 0; i < bytes; i += 4)
                std::memcpy(slot0 + i, kGreen, std::min<std::size_t>(4, bytes - i));
            break;
        }
        case PixelFormat::kI420:  // the same green in planar 4:2:0
            std::memset(slot0, 0x6F, pixels);
            std::memset(slot0 + pixels, 0x65, pixels * 5 / 4 - pixels);
            std::memset(slot0 + pixels * 5 / 4, 0x30, bytes - pixels * 5 / 4);
            break;
        default: {
            static constexpr std::uint8_t kGreen[4] = {0xFF, 0x40, 0xB1, 0x00};  // alpha, red, green, blue
            for (std::size_t i = 0; i < bytes; i += 4) std::memcpy(slot0 + i, kGreen, 4);
            break;
        }
        }
        return {slot0, std::int32_t(bytes)};
    }

private:
    struct Blank {
        std::int32_t width = 0;
        std::int32_t height = 0;
        PixelFormat format = pixelFormatOf(-1);  // none yet
        bool operator==(const Blank&) const = default;
    };

    void buildAnimation() {
        const GifDecodeResult gif = GifDecoder::decode(platform::resourceBytes(platform::kLoadingAnimationResource));
        animationWidth_ = gif.width;
        animationHeight_ = gif.height;
        std::int32_t total = 0;
        for (const GifFrame& decoded : gif.frames) {
            total += decoded.delayMs;
            const std::size_t count = std::size_t(decoded.width) * std::size_t(decoded.height);
            if (count == 0 || decoded.pixels.size() < count * 4) continue;
            AnimationFrame frame;
            frame.width = decoded.width;
            frame.height = decoded.height;
            try {
                frame.pixels.resize(count * 4);
            } catch (const std::bad_alloc&) {
                continue;  // this frame is left out
            }
            for (std::size_t i = 0; i < count * 4; i += 4) {
                frame.pixels[i + 0] = decoded.pixels[i + 2];
                frame.pixels[i + 1] = decoded.pixels[i + 1];
                frame.pixels[i + 2] = decoded.pixels[i + 0];
                frame.pixels[i + 3] = decoded.pixels[i + 3];
            }
            frame.endTimeMs = total;
            frames_.push_back(std::move(frame));
        }
    }

    // The canvas as the output format wants it: format 0 in the canvas's
    // own row order, ARGB bottom-up for a negative height.
    Frame convert(std::uint8_t* slot0, std::uint8_t* slot1) {
        BgrPicture picture;
        picture.pixels = canvas_.pixels();
        picture.width = canvas_.width();
        picture.rows = canvas_.height();
        picture.stride = canvas_.stride();
        picture.topDown = canvas_.topDown();
        picture.tailBytes = platform::kCanvasTailPadding;
        const PlaceholderConversion::Frame frame = conversion_.convert(picture, format_, height_ < 0, slot0, slot1);
        return {frame.bytes, frame.byteCount};
    }

    std::vector<AnimationFrame> frames_;
    std::int32_t animationWidth_ = 0;
    std::int32_t animationHeight_ = 0;

    platform::Canvas canvas_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t rows_ = 0;
    PixelFormat format_ = PixelFormat::kRgb24;
    bool valid_ = false;
    PlaceholderConversion conversion_;
    PlaceholderFrameCache cache_;  // the converted frames of the current canvas
    bool noFontRecorded_ = false;
    bool textReady_ = false;
    Blank lastBlank_;
};

Placeholder::Placeholder() : impl_(std::make_unique<Impl>()) {}
Placeholder::~Placeholder() = default;

void Placeholder::rebuildCanvas(std::int32_t width, std::int32_t height, PixelFormat format) {
    impl_->rebuildCanvas(width, height, format);
}

Placeholder::Frame Placeholder::drawPlaceholder(std::uint8_t* slot0, std::uint8_t* slot1) {
    return impl_->drawPlaceholder(slot0, slot1);
}

bool Placeholder::textReady() const { return impl_->textReady(); }
void Placeholder::forgetKeptFrames() { impl_->forgetKeptFrames(); }

Placeholder::Frame Placeholder::drawBlank(std::int32_t& fillMode, std::uint8_t* slot0) {
    return impl_->drawBlank(fillMode, slot0);
}

void Placeholder::pace() {
    const double now = ProcessClock::now();
    const double remaining = 0.1 - (now - gLastPlaceholderTime.load());
    double due = now;
    if (remaining > 0.001) {
        const unsigned milliseconds = unsigned(remaining * 1000.0);
        platform::sleepMilliseconds(milliseconds);
        due = now + milliseconds / 1000.0;
    }
    // The time this frame was due, so that the next one comes 0.1 s later
    // whatever the caller spends between two calls.
    gLastPlaceholderTime.store(due);
}

}  // namespace lumox
