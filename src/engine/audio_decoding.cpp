#include "engine/connection_layer.h"

namespace lumox {

void ConnectionLayer::DecodeAudioPacket(const std::uint8_t* opus, std::size_t length) {
    const int samples = opusDecoder_.decode(opus, length);
    if (samples < 0) return;  // rejected by libopus: dropped, the connection goes on
    OnAudioSamples(opusDecoder_.pcm(), samples * 2);
}

}  // namespace lumox
