#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/mutex.h"
#include "output/audio_drift.h"

namespace lumox {

class DeviceLink;

// Decoded 16-bit mono PCM to the virtual microphone of the link, in blocks
// the driver takes, with the drift control that drops single samples while
// the driver keeps a steady surplus.
class MicrophoneWriter {
public:
    // The block is allocated without throwing; valid() says whether it could
    // be had (an open without it fails).
    explicit MicrophoneWriter(DeviceLink& link);
    MicrophoneWriter(const MicrophoneWriter&) = delete;
    MicrophoneWriter& operator=(const MicrophoneWriter&) = delete;

    bool valid() const { return block_ != nullptr; }
    // Nothing without a microphone, samples or a positive byte count.
    void write(const std::int16_t* samples, std::int32_t byteCount);
    // Read once the writes are over (tests).
    const AudioDrift& drift() const { return drift_; }

private:
    bool writeBlock(const std::int16_t* samples, std::size_t count) REQUIRES(mutex_);

    DeviceLink& link_;
    Mutex mutex_;                            // one write at a time
    std::unique_ptr<std::int16_t[]> block_;  // set once; its samples under mutex_
    AudioDrift drift_ GUARDED_BY(mutex_);
};

}  // namespace lumox
