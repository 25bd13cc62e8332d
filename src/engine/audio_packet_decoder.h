#pragma once

#include <cstddef>
#include <cstdint>

#include "media/opus_audio_decoder.h"

namespace lumox {

class EngineEvents;

// Decodes the AudioPackets of every connection of one instance and hands the
// samples on; the decoder is never reset between connections. Used by the
// link thread only, so it needs no lock.
class AudioPacketDecoder {
public:
    explicit AudioPacketDecoder(EngineEvents& events) : events_(events) {}
    AudioPacketDecoder(const AudioPacketDecoder&) = delete;
    AudioPacketDecoder& operator=(const AudioPacketDecoder&) = delete;

    // Decodes one packet's Opus bytes into the PCM buffer and hands the
    // samples to OnAudioSamples.
    void decode(const std::uint8_t* opus, std::size_t length);

private:
    EngineEvents& events_;
    OpusAudioDecoder opusDecoder_;
};

}  // namespace lumox
