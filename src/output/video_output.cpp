#include "output/video_output.h"

#include <algorithm>
#include <new>

#include "diagnostics/failure_record.h"
#include "output/frame_transport.h"

namespace lumox {
namespace {}  // namespace

VideoOutput::VideoOutput(std::int32_t index, const VideoFormat& initial, OutputEventSink& events,
                         DeviceTable& devices)
    : format_(initial),
      controls_(events),
      link_(index, devices, slots_, format_, controls_),
      thread_(link_, slots_, format_),
      microphone_(link_) {}

VideoOutput::~VideoOutput() { closeLink(); }

std::int32_t VideoOutput::openLink() {
    // The in-process slots are large: allocated without throwing, and an open
    // without them fails.
    if (!slots_.valid() || !microphone_.valid()) {
        RecordFailure(failure::kOutputSlotsMissing);
        return kOutOfResources;
    }
    std::int32_t result = kOutOfResources;
    try {
        if (!thread_.preparePlaceholder()) {
            RecordFailure(failure::kFontNoMemory);
            return kOutOfResources;
        }
        result = link_.open();
    } catch (const std::bad_alloc&) {
        RecordFailure(failure::kOpenNoMemory);
        return kOutOfResources;
    }
    if (result != 0) return result;
    if (!thread_.start()) {
        RecordFailure(failure::kOutputThreadNotStarted);
        return kOutOfResources;
    }
    return 0;
}

void VideoOutput::closeLink() {
    thread_.stop();
    link_.close();
    thread_.releasePlaceholder();
}

bool VideoOutput::reconfigure(float fps, std::int32_t width, std::int32_t height, PixelFormat format) {
    const auto shared = link_.share();
    return format_.reconfigure(link_.slotMutex(), fps, width, height, format);
}

void VideoOutput::writeFrame(const std::uint8_t* bytes, std::int32_t byteCount) {
    if (!bytes || byteCount < 0) return;
    const auto shared = link_.share();
    if (FrameTransport* transport = link_.transport())
        transport->writeFrame(bytes, std::min<std::size_t>(std::size_t(byteCount), vdev::kSlotDataSize));
}

std::uint8_t* VideoOutput::sectionView() const {
    const FrameTransport* transport = link_.transport();
    return transport ? transport->sectionView() : nullptr;
}

}  // namespace lumox
