#include "output/placeholder.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "common/process_clock.h"
#include "engine/failure_record.h"
#include "output/gif_decoder.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/resources.h"

namespace lumox {
namespace {

constexpr std::size_t kSlotDataBytes = 24'883'232;
constexpr std::int32_t kMaxSide = 16384;
// Room left after a converted picture for the scaler's writes past a row.
constexpr std::size_t kScratchMargin = 256;
constexpr const char* kText = "Looking for the phone";
constexpr platform::CanvasColour kTextColour = {250, 250, 250};
constexpr platform::CanvasColour kBlack = {0, 0, 0};
// The placeholder text could not be drawn: no font.
constexpr std::int32_t kNoFontPoint = 801;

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

std::int64_t frameBytes(std::int32_t width, std::int32_t rows, std::int32_t format) {
    const std::int64_t pixels = std::int64_t(width) * rows;
    switch (format) {
    case 0: return pixels * 3;
    case 1: return pixels * 2;
    case 2: return pixels * 3 / 2;
    case 3: return pixels * 4;
    default: return -1;
    }
}

AVPixelFormat scalerFormat(std::int32_t format) {
    switch (format) {
    case 1: return AV_PIX_FMT_YUYV422;
    case 2: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_ARGB;
    }
}

}  // namespace

class Placeholder::Impl {
public:
    Impl() { buildAnimation(); }
    ~Impl() { sws_freeContext(scaler_); }

    void rebuildCanvas(std::int32_t width, std::int32_t height, std::int32_t format) {
        width_ = width;
        height_ = height;
        format_ = format;
        const std::int32_t rows = height < 0 && height != INT32_MIN ? -height : height;
        const std::int64_t bytes = frameBytes(width, rows, format);
        valid_ = width > 0 && width <= kMaxSide && rows > 0 && rows <= kMaxSide && bytes > 0 &&
                 bytes <= std::int64_t(kSlotDataBytes);
        rows_ = valid_ ? rows : 0;
        // Format 0 takes its row order from the canvas; a 24-bit bitmap is
        // top-down for a negative height.
        if (!valid_ || !canvas_.create(width, format == 0 ? -height : height)) canvas_.create(0, 0);
    }

    Frame drawPlaceholder(std::uint8_t* slot0, std::uint8_t* slot1) {
        if (!canvas_.valid() || !slot0 || !slot1) return {};
        // Everything below uses the canvas's own size, which is the one allocated.
        const std::int32_t w = canvas_.width();
        const std::int32_t a = canvas_.height();
        canvas_.fillBlack();
        if (!frames_.empty()) {
            const AnimationFrame& frame = frames_[gFrameCounter.fetch_add(1) % frames_.size()];
            canvas_.blit32(w / 2 - animationWidth_ / 2, a / 2 - 100, frame.width, frame.height,
                           frame.pixels.data());
        }
        if (!canvas_.drawText({0, a / 2, w, a / 2 + 50}, kText, kTextColour, kBlack) && !noFontRecorded_) {
            noFontRecorded_ = true;
            RecordFailure("s", kNoFontPoint);
        }
        return convert(slot0, slot1);
    }

    Frame drawBlank(std::int32_t& fillMode, std::uint8_t* slot0) {
        if (!valid_ || !slot0) return {};
        const std::int32_t mode = format_ + 1;
        const Blank current{width_, height_, format_};
        // Written already, and for this very size and format.
        if (fillMode == mode && lastBlank_ == current) return {};
        fillMode = mode;
        lastBlank_ = current;

        const std::size_t pixels = std::size_t(width_) * std::size_t(rows_);
        const std::size_t bytes = std::size_t(frameBytes(width_, rows_, format_));
        switch (format_) {
        case 0: {
            static constexpr std::uint8_t kGreen[3] = {0x00, 0xB1, 0x40};  // blue, green, red
            const std::size_t row = std::size_t(width_) * 3;
            for (std::size_t x = 0; x < row; x += 3) std::memcpy(slot0 + x, kGreen, 3);
            for (std::int32_t y = 1; y < rows_; ++y) std::memcpy(slot0 + y * row, slot0, row);
            break;
        }
        case 1: {
            static constexpr std::uint8_t kGreen[4] = {0x6F, 0x65, 0x6F, 0x30};  // Y0, U, Y1, V
            // An odd pixel count ends in half a pair: its Y0 and U.
            for (std::size_t i = 0; i < bytes; i += 4) std::memcpy(slot0 + i, kGreen, std::min<std::size_t>(4, bytes - i));
            break;
        }
        case 2:  // the same green in planar 4:2:0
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
        std::int32_t format = -1;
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

    // The canvas as the output format wants it. Format 0 copies the rows
    // (dropping the canvas's row padding) into slot 0. The others are
    // converted top-down into slot 0 with room to spare (the scaler may write
    // a little past a row, and odd sizes need whole chroma pairs), then laid
    // out in slot 1 exactly as the format says.
    Frame convert(std::uint8_t* slot0, std::uint8_t* slot1) {
        const std::int32_t w = canvas_.width();
        const std::int32_t a = canvas_.height();
        const std::size_t bytes = std::size_t(frameBytes(w, a, format_));
        const std::uint8_t* canvas = canvas_.pixels();
        const std::int32_t stride = canvas_.stride();

        if (format_ == 0) {
            const std::size_t row = std::size_t(w) * 3;
            for (std::int32_t y = 0; y < a; ++y) std::memcpy(slot0 + y * row, canvas + std::size_t(y) * stride, row);
            return {slot0, std::int32_t(bytes)};
        }

        const std::size_t pixels = std::size_t(w) * std::size_t(a);
        const std::size_t chromaWidth = (std::size_t(w) + 1) / 2;
        const std::size_t chromaRows = (std::size_t(a) + 1) / 2;
        std::uint8_t* planes[4] = {slot0};
        int strides[4] = {};
        std::size_t scratch = 0;
        switch (format_) {
        case 1:
            strides[0] = int(chromaWidth * 4);
            scratch = chromaWidth * 4 * a;
            break;
        case 2:
            planes[1] = slot0 + pixels;
            planes[2] = planes[1] + chromaWidth * chromaRows;
            strides[0] = w;
            strides[1] = strides[2] = int(chromaWidth);
            scratch = pixels + 2 * chromaWidth * chromaRows;
            break;
        default:
            strides[0] = w * 4;
            scratch = pixels * 4;
            break;
        }
        if (scratch + kScratchMargin > kSlotDataBytes) return {};

        scaler_ = sws_getCachedContext(scaler_, w, a, AV_PIX_FMT_BGR24, w, a, scalerFormat(format_), SWS_FAST_BILINEAR,
                                       nullptr, nullptr, nullptr);
        if (!scaler_) return {};
        // The source seen from its top row, whatever the canvas's row order.
        const std::uint8_t* source[4] = {canvas_.topDown() ? canvas : canvas + std::size_t(a - 1) * stride};
        const int sourceStride[4] = {canvas_.topDown() ? stride : -stride};
        sws_scale(scaler_, source, sourceStride, 0, a, planes, strides);

        switch (format_) {
        case 1: {  // rows of w * 2 bytes, top-down
            const std::size_t row = std::size_t(w) * 2;
            for (std::int32_t y = 0; y < a; ++y) std::memcpy(slot1 + y * row, slot0 + y * strides[0], row);
            break;
        }
        case 2: {  // planes at 0, w * a and w * a * 5 / 4 with chroma stride w / 2
            std::memcpy(slot1, slot0, pixels);
            const std::size_t chromaStride = std::size_t(w) / 2;
            auto fill = [&](std::uint8_t* out, std::size_t count, const std::uint8_t* plane) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t row = chromaStride ? i / chromaStride : i;
                    const std::size_t column = chromaStride ? i % chromaStride : 0;
                    out[i] = plane[std::min(row, chromaRows - 1) * chromaWidth + column];
                }
            };
            fill(slot1 + pixels, pixels * 5 / 4 - pixels, planes[1]);
            fill(slot1 + pixels * 5 / 4, bytes - pixels * 5 / 4, planes[2]);
            break;
        }
        default: {  // top-down for a positive height, bottom-up for a negative one
            const std::size_t row = std::size_t(w) * 4;
            for (std::int32_t y = 0; y < a; ++y) {
                const std::int32_t target = height_ < 0 ? a - 1 - y : y;
                std::memcpy(slot1 + target * row, slot0 + y * row, row);
            }
            break;
        }
        }
        return {slot1, std::int32_t(bytes)};
    }

    std::vector<AnimationFrame> frames_;
    std::int32_t animationWidth_ = 0;
    std::int32_t animationHeight_ = 0;

    platform::Canvas canvas_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t rows_ = 0;
    std::int32_t format_ = 0;
    bool valid_ = false;
    SwsContext* scaler_ = nullptr;
    bool noFontRecorded_ = false;
    Blank lastBlank_;
};

Placeholder::Placeholder() : impl_(std::make_unique<Impl>()) {}
Placeholder::~Placeholder() = default;

void Placeholder::rebuildCanvas(std::int32_t width, std::int32_t height, std::int32_t format) {
    impl_->rebuildCanvas(width, height, format);
}

Placeholder::Frame Placeholder::drawPlaceholder(std::uint8_t* slot0, std::uint8_t* slot1) {
    return impl_->drawPlaceholder(slot0, slot1);
}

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
