#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct OpusDecoder;

namespace lumox {

// The instance's libopus decoder (48,000 Hz, one channel) and the PCM buffer it
// decodes into; made once and reused for every packet of every connection.
class OpusAudioDecoder {
public:
    static constexpr std::int32_t kSampleRate = 48000;
    static constexpr int kChannels = 1;
    // 480 ms at 48 kHz: the most one packet may decode to.
    static constexpr int kBufferSamples = 23040;

    // Creates the decoder; without one (creation failed, which is recorded)
    // every packet is dropped.
    OpusAudioDecoder();
    ~OpusAudioDecoder();
    OpusAudioDecoder(const OpusAudioDecoder&) = delete;
    OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

    bool valid() const { return decoder_ != nullptr; }

    // Decodes one packet into pcm(); an empty packet is concealed as a lost one.
    // Returns the number of samples, or a negative libopus error (also when
    // there is no decoder or the packet is too long to be Opus).
    int decode(const std::uint8_t* packet, std::size_t length);

    const std::int16_t* pcm() const { return pcm_.data(); }

private:
    OpusDecoder* decoder_ = nullptr;
    std::array<std::int16_t, kBufferSamples> pcm_{};
};

}  // namespace lumox
