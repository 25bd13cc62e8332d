/*
 * Builds video frames from a per-pixel colour function by painting an RGB24 picture and letting
 * swscale convert it to the wanted pixel format at the same size; the caller owns the frame and
 * releases it with av_frame_free().
 */
#include "output_fixtures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace lumox::test {

namespace {
// swscale's vector code reads a little past the last source row: the
// padding FFmpeg asks of its input buffers.
constexpr std::size_t kScalerTailPadding = 64;
}  // namespace

AVFrame* makeFrame(int width, int height, int pixelFormat, const std::function<Rgb(int x, int y)>& paint) {
    // Rows are packed without gaps: a 4x2 picture takes 24 bytes plus the 64 spare, and pixel (1,
    // 1) starts at byte (1 * 4 + 1) * 3 = 15.
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3 + kScalerTailPadding);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = paint(x, y);
            std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = pixelFormat;
    // Sizes the planes from the width, height and format, so those must be set first.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // The full-range variant converts like its limited-range twin here.
    const AVPixelFormat target =
        pixelFormat == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : AVPixelFormat(pixelFormat);
    // Only the conversion uses the substituted format; frame->format keeps the one asked for.
    SwsContext* scaler =
        sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, target, SWS_POINT, nullptr, nullptr, nullptr);
    const std::uint8_t* source[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler, source, strides, 0, height, frame->data, frame->linesize);
    sws_freeContext(scaler);
    return frame;
}

AVFrame* makeSolidFrame(int width, int height, int pixelFormat, Rgb colour) {
    return makeFrame(width, height, pixelFormat, [colour](int, int) { return colour; });
}

}  // namespace lumox::test
