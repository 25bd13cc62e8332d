// Audio output of VideoOutput: decoded PCM to the virtual microphone, with
// the drift control that drops single samples while the driver keeps a
// steady surplus.
#include <cstring>

#include "output/video_output.h"
#include "platform/device.h"

namespace lumox {
namespace {

constexpr std::size_t kBlockSamples = 1920;

}  // namespace

bool VideoOutput::writeMicrophone(const std::int16_t* samples, std::size_t count) {
    std::uint8_t reply[vdev::kMicrophoneWriteReplySize] = {};
    std::size_t returned = 0;
    if (!microphone_->control(vdev::kIoctlWrite, samples, count * 2, reply, sizeof reply, returned)) return false;
    const std::uint32_t held = returned >= sizeof reply ? vdev::loadWord(reply, 4) : 0;
    drift_.record(held, std::uint32_t(count * 2));
    return true;
}

void VideoOutput::OnAudioSamples(const std::int16_t* samples, std::int32_t byteCount) {
    std::shared_lock lock(linkMutex_);
    if (!microphone_ || !samples || byteCount <= 0) return;
    const std::uint32_t step = drift_.step();
    const std::size_t count = std::size_t(byteCount) / 2;
    // A packet can decode to more samples than one write block holds; the
    // kept samples then go out in several writes, none lost.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (step != 0 && i != 0 && i % step == 0) continue;
        audioBlock_[kept++] = samples[i];
        if (kept == kBlockSamples) {
            if (!writeMicrophone(audioBlock_.get(), kept)) return;
            kept = 0;
        }
    }
    if (kept) writeMicrophone(audioBlock_.get(), kept);
}

}  // namespace lumox
