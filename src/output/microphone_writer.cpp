#include "output/microphone_writer.h"

#include <new>

#include "output/device_contract.h"
#include "output/device_link.h"
#include "platform/device.h"

namespace lumox {
namespace {

// Samples in one microphone write.
constexpr std::size_t kBlockSamples = 1920;
constexpr std::size_t kBytesPerSample = sizeof(std::int16_t);
// Where the write reply says how many bytes the driver holds.
constexpr std::size_t kHeldOffset = 4;

}  // namespace

MicrophoneWriter::MicrophoneWriter(DeviceLink& link)
    : link_(link), block_(new (std::nothrow) std::int16_t[kBlockSamples]()) {}

void MicrophoneWriter::write(const std::int16_t* samples, std::int32_t byteCount) {
    const auto shared = link_.share();
    if (!link_.microphone() || !samples || byteCount <= 0 || !block_) return;
    MutexLock lock(mutex_);
    const std::uint32_t step = drift_.step();
    const std::size_t count = std::size_t(byteCount) / kBytesPerSample;
    // A packet can decode to more samples than one write block holds; the
    // kept samples then go out in several writes, none lost.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (step != 0 && i != 0 && i % step == 0) continue;
        block_[kept++] = samples[i];
        if (kept == kBlockSamples) {
            if (!writeBlock(block_.get(), kept)) return;
            kept = 0;
        }
    }
    if (kept) writeBlock(block_.get(), kept);
}

bool MicrophoneWriter::writeBlock(const std::int16_t* samples, std::size_t count) {
    std::uint8_t reply[vdev::kMicrophoneWriteReplySize] = {};
    std::size_t returned = 0;
    if (!link_.microphone()->control(vdev::kIoctlWrite, samples, count * kBytesPerSample, reply, sizeof reply,
                                     returned))
        return false;
    const std::uint32_t held = returned >= sizeof reply ? vdev::loadWord(reply, kHeldOffset) : 0;
    drift_.record(held, std::uint32_t(count * kBytesPerSample));
    return true;
}

}  // namespace lumox
