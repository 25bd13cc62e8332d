#include "output/video_output.h"

namespace lumox {

VideoOutput::VideoOutput(std::int32_t, const VideoFormat&, OutputEventSink&) {}
VideoOutput::~VideoOutput() = default;
std::int32_t VideoOutput::openLink() { return 0; }
void VideoOutput::closeLink() {}
bool VideoOutput::isCameraActive() { return false; }
void VideoOutput::setStreaming(bool) {}
void VideoOutput::setBlank(bool) {}
void VideoOutput::clearFrames() {}
void VideoOutput::OnAudioSamples(const std::int16_t*, std::int32_t) {}
std::int32_t VideoOutput::outputWidth() const { return 640; }
std::int32_t VideoOutput::outputHeight() const { return 360; }
float VideoOutput::outputFps() const { return 30.0f; }
bool VideoOutput::sectionMapped() const { return false; }
std::uint32_t VideoOutput::capability() const { return 0; }
bool VideoOutput::writeOfferedFormats(const std::vector<VideoFormat>&) { return true; }

}  // namespace lumox
