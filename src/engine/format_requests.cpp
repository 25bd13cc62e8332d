// The engine core's side of the capture format: what the output asks for, the
// host's menu and choice, the offered formats of the virtual camera, and the
// format request sent over the current link. The negotiation itself is the
// FormatNegotiator's.
#include <cstdlib>

#include "connection/messages.h"
#include "media/video_decoder.h"
#include "engine/engine_core.h"
#include "output/video_output.h"

namespace lumox {

VideoFormat EngineCore::wantedFormat() {
    VideoFormat target{0, 0, 30.0f};
    VideoOutput* const output = this->output();
    if (output && output->isCameraActive()) {
        target.width = std::uint32_t(output->outputWidth());
        target.height = std::uint32_t(std::abs(output->outputHeight()));
    } else if (active_.load()) {
        target.width = 1280, target.height = 720;
    } else {
        target.width = 640, target.height = 360;
    }
    if (output) target.fps = output->outputFps();
    return formats_.wanted(target);
}

bool EngineCore::portraitDriver() const {
    const VideoOutput* const output = this->output();
    return output && output->sectionMapped() && output->capability() > 0;
}

std::string EngineCore::formatMenu() { return formats_.menu(portraitDriver()); }

void EngineCore::replaceFormats(const std::uint8_t* hello, std::size_t length) {
    formats_.replaceFormats(hello, length);
    formats_.choose(notifier_->ChooseVideoFormat(formatMenu().c_str()));
    formats_.setRequested(wantedFormat());
}

void EngineCore::setVideoFormat(std::int32_t format) {
    formats_.choose(format);
    std::vector<VideoFormat> offered;
    if (portraitDriver()) offered = FormatNegotiator::offeredFor(format);
    if (VideoOutput* const output = this->output()) output->writeOfferedFormats(offered);
    formats_.setRequested(wantedFormat());
    sendFormatRequest();
}

void EngineCore::followWantedFormat() {
    if (currentLink_.empty()) return;
    if (formats_.follow(wantedFormat())) sendFormatRequest();
}

void EngineCore::sendFormatRequest() {
    MutexLock request(requestMutex_);
    sendFormatRequestLocked();
}

void EngineCore::sendFormatRequestLocked() {
    if (currentLink_.empty()) return;
    std::uint32_t codec = 0;
    {
        MutexLock lock(decoderMutex_);
        if (!decoder_) return;
        codec = decoder_->isH264() ? msg::kCodecH264 : msg::kCodecHevc;
    }
    const VideoFormat format = formats_.requested();
    sendToPhone(msg::videoFormatRequest(codec, format.width, format.height, format.fps));
}

void EngineCore::sendInstanceStatus(std::int32_t inUseState) {
    sendToPhone(msg::instanceStatus(std::uint32_t(count_), std::uint32_t(index_), std::uint32_t(inUseState)));
}

}  // namespace lumox
