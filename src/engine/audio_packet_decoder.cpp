#include "engine/audio_packet_decoder.h"

#include "engine/engine_events.h"

namespace lumox {

void AudioPacketDecoder::decode(const std::uint8_t* opus, std::size_t length) {
    const int samples = opusDecoder_.decode(opus, length);
    if (samples < 0) return;  // rejected by libopus: dropped, the connection goes on
    events_.OnAudioSamples(opusDecoder_.pcm(), samples * 2);
}

}  // namespace lumox
