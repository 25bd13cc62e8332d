/*
 * Create returns null for every request, so no VideoDecoder ever comes into being and the frame
 * pair and sink stay untouched.
 */
#include "connection/video_decoder.h"

namespace lumox {

class VideoDecoder::Impl {};

std::unique_ptr<VideoDecoder> VideoDecoder::Create(DecodedFramePair&, FrameSink&, bool) { return nullptr; }
VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;
bool VideoDecoder::isH264() const { return true; }
void VideoDecoder::Enqueue(float, const std::uint8_t*, std::size_t) {}

}  // namespace lumox
